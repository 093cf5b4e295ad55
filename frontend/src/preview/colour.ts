// How the exported file's colours will be read back. The export tags its file (BT.709 for HD
// pictures, BT.601 for smaller ones, limited range) and recodes each video from its own matrix and
// range into that, so what ships is every video in its own colours. The preview reads each video's
// values with the video's own matrix and range to show the same.
import type { SourceColour } from "./plan";

/** The export's HD rule: 1280 wide or 720 tall, either way round (testdata/colour/hd_rule.json). */
export function isHdDelivery(width: number, height: number): boolean {
  return Math.max(width, height) >= 1280 || Math.min(width, height) >= 720;
}

export function exportMatrix(width: number, height: number): "bt709" | "smpte170m" {
  return isHdDelivery(width, height) ? "bt709" : "smpte170m";
}

// The matrices a decoder and the plane shader know: FCC's is BT.601's within a thousandth, and
// SMPTE 240M's BT.709's within a hundredth.
const WEB_MATRIX: Record<string, VideoMatrixCoefficients> = {
  bt709: "bt709",
  smpte240m: "bt709",
  bt601: "smpte170m",
  fcc: "smpte170m",
  bt2020: "bt2020-ncl" as VideoMatrixCoefficients,
};

/**
 * The colours a video's decoded frames are declared to have: the matrix and range of the file (as
 * the engine read it; without that, BT.709 from HD sizes of the file on, BT.601 below, limited
 * range), with the canvas's primaries and transfer, which the export tags and does not convert.
 * Frames drawn by the platform (a GPU's upload, formats the plane path does not take) are then
 * converted as the planes are, and as the export is read back.
 */
export function videoColourSpace(
  colour: SourceColour | undefined,
  source: { w: number; h: number },
  canvas: { w: number; h: number },
): VideoColorSpaceInit {
  const m = exportMatrix(canvas.w, canvas.h);
  const matrix = (colour && WEB_MATRIX[colour.matrix]) || exportMatrix(source.w, source.h);
  return { primaries: m, transfer: m, matrix, fullRange: colour?.fullRange === true };
}
