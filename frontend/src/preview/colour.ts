// How the exported file's colours will be read back. The export tags its file (BT.709 for HD
// pictures, BT.601 for smaller ones, limited range) and carries each video's YUV values into it
// unchanged, so a player converts every source's values with the export's matrix, whatever the
// source itself said. The preview converts with the same matrix so that it shows what ships.

/** Pictures at least this tall (the shorter side, for portrait) are HD. */
export const HD_MIN_SIDE = 720;

export function exportMatrix(width: number, height: number): "bt709" | "smpte170m" {
  return Math.min(width, height) >= HD_MIN_SIDE ? "bt709" : "smpte170m";
}
