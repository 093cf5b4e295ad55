// How the exported file's colours will be read back. The export tags its file (BT.709 for HD
// pictures, BT.601 for smaller ones, limited range) and carries each video's YUV values into it
// unchanged, so a player converts every source's values with the export's matrix, whatever the
// source itself said. The preview converts with the same matrix so that it shows what ships.

/** The export's HD rule: 1280 wide or 720 tall, either way round (testdata/colour/hd_rule.json). */
export function isHdDelivery(width: number, height: number): boolean {
  return Math.max(width, height) >= 1280 || Math.min(width, height) >= 720;
}

export function exportMatrix(width: number, height: number): "bt709" | "smpte170m" {
  return isHdDelivery(width, height) ? "bt709" : "smpte170m";
}

/**
 * The colours every decoded frame is declared to have: the export's matrix for the canvas, limited
 * range, whatever the file says. Frames drawn by the platform (a GPU's upload, formats the plane
 * path does not take) are then converted as the planes are, and as the export is read back.
 */
export function exportColourSpace(width: number, height: number): VideoColorSpaceInit {
  const m = exportMatrix(width, height);
  return { primaries: m, transfer: m, matrix: m, fullRange: false };
}
