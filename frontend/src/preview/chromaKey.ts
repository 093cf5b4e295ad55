// The chroma-key model the preview draws with; the export passes the same similarity and blend to
// its key filter, so one pair of numbers describes the same key in both.
//
// Distance in the BT.601 chroma plane: the pixel's chroma is scaled to limited range (224 of 255
// codes, what 4:2:0 video carries) while the key's is taken at full range from its RGB; this is
// the export filter's asymmetry and what makes the two agree on saturated colours.

export const LIMITED_CHROMA = 0.87843137; // 224 / 255

function u(r: number, g: number, b: number) {
  return -0.168736 * r - 0.331264 * g + 0.5 * b;
}
function v(r: number, g: number, b: number) {
  return 0.5 * r - 0.418688 * g - 0.081312 * b;
}

export type Rgb = [number, number, number];

/** 0 for the same hue, 1 the farthest the chroma plane allows. */
export function keyDistance(pixel: Rgb, key: Rgb): number {
  const du = LIMITED_CHROMA * u(...pixel) - u(...key);
  const dv = LIMITED_CHROMA * v(...pixel) - v(...key);
  return Math.sqrt((du * du + dv * dv) / 2);
}

/** The factor the key leaves on a pixel's alpha: a linear ramp over `blend` past `similarity`. */
export function keyAlpha(pixel: Rgb, key: Rgb, similarity: number, blend: number): number {
  const d = keyDistance(pixel, key);
  if (blend > 0.0001) return Math.min(1, Math.max(0, (d - similarity) / blend));
  return d > similarity ? 1 : 0;
}

/** A key colour text: "#rgb", "#rrggbb" (the "#" optional); anything unreadable is pure green. */
export function parseKeyColor(text: unknown): Rgb {
  if (typeof text !== "string") return [0, 1, 0];
  let s = text.trim().replace(/^#/, "");
  if (s.length === 3) s = s.split("").map((c) => c + c).join("");
  s = s.slice(0, 6);
  if (!/^[0-9a-fA-F]{6}$/.test(s)) return [0, 1, 0];
  const n = parseInt(s, 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}
