// Every number of direct manipulation on the program monitor: where the canvas lies in the
// monitor's viewport, where a clip's transform box and its picture land on screen, which clip a
// click hits, and what a move, corner resize, rotation or crop drag does to the box. Pure: the
// stage overlay owns the pointer and calls these. Boxes are normalised to the canvas exactly as a
// clip's transform stores them, and the picture rectangle comes from the compositor's own layout
// (scene.ts), so the overlay draws where the picture is.
import { clipRects, normBox, type AssetDims, type NormBox } from "./scene";

export type { NormBox } from "./scene";

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
/** Kept for callers that name the view rectangle. */
export type ViewRect = Rect;

export interface Point {
  x: number;
  y: number;
}

export type Corner = "tl" | "tr" | "bl" | "br";
export type CropEdge = "left" | "right" | "top" | "bottom";
export interface Crop {
  left: number;
  right: number;
  top: number;
  bottom: number;
}
export interface Shrink {
  sw: number;
  sh: number;
}

/** The smallest box side a resize leaves (fraction of the canvas): below it the handles overlap. */
export const MIN_BOX = 0.05;
/** The largest fraction one crop edge may take. */
export const CROP_MAX = 0.99;
/** The most a source may be magnified; the resize handle stops where a write would be clamped. */
export const MAX_MAGNIFICATION = 6;

const EMPTY: Rect = { x: 0, y: 0, w: 0, h: 0 };

/** The letterboxed canvas rectangle centred in the view; the empty rectangle for any non-positive input. */
export function canvasRectInView(vw: number, vh: number, cw: number, ch: number): Rect {
  if (!(vw > 0) || !(vh > 0) || !(cw > 0) || !(ch > 0)) return { ...EMPTY };
  const aspect = cw / ch;
  let w: number;
  let h: number;
  if (vw / vh > aspect) {
    h = vh;
    w = vh * aspect;
  } else {
    w = vw;
    h = vw / aspect;
  }
  return { x: (vw - w) / 2, y: (vh - h) / 2, w, h };
}

/** The compositor's transform box of a clip at a clip-relative time (in the clip's own units). */
export function normBoxOf(clip: Record<string, unknown>, rel: number): NormBox {
  return normBox(clip, rel);
}

export function normBoxToView(b: NormBox, canvas: Rect): Rect {
  return {
    x: canvas.x + (b.cx - b.w / 2) * canvas.w,
    y: canvas.y + (b.cy - b.h / 2) * canvas.h,
    w: b.w * canvas.w,
    h: b.h * canvas.h,
  };
}

/** The fraction of the transform box the picture occupies on each axis after fit and crop. */
export function pictureShrink(
  b: NormBox,
  cw: number,
  ch: number,
  source: AssetDims | null | undefined,
  fit: string,
  crop: Partial<Crop> | null | undefined,
): Shrink {
  const bw = b.w * cw;
  const bh = b.h * ch;
  if (!source || !(source.w > 0) || !(source.h > 0) || !(bw > 0) || !(bh > 0) || !(cw > 0) || !(ch > 0)) {
    return { sw: 1, sh: 1 };
  }
  if (fit === "cover") return { sw: 1, sh: 1 };
  const { dst } = clipRects({ x: 0, y: 0, w: bw, h: bh }, source, fit, crop, false, false);
  return { sw: dst.w / bw, sh: dst.h / bh };
}

export function shrinkBox(b: NormBox, f: Shrink): NormBox {
  return { ...b, w: b.w * f.sw, h: b.h * f.sh };
}

/** The inverse of shrinkBox: what a gesture writes back, since the transform describes the box. */
export function growBox(pic: NormBox, f: Shrink): NormBox {
  return { ...pic, w: f.sw === 0 ? pic.w : pic.w / f.sw, h: f.sh === 0 ? pic.h : pic.h / f.sh };
}

export function resolveFit(fit: unknown): "cover" | "contain" {
  return fit === "cover" ? "cover" : "contain";
}

export function pictureBoxOf(
  clip: Record<string, unknown>,
  rel: number,
  cw: number,
  ch: number,
  source: AssetDims | null | undefined,
): { box: NormBox; pic: NormBox; shrink: Shrink } {
  const box = normBoxOf(clip, rel);
  const crop = clip.crop && typeof clip.crop === "object" ? (clip.crop as Partial<Crop>) : null;
  const shrink = pictureShrink(box, cw, ch, source, resolveFit(clip.fit), crop);
  return { box, pic: shrinkBox(box, shrink), shrink };
}

export function clampedRect(r: Rect, bounds: Rect): Rect {
  const x0 = Math.min(Math.max(r.x, bounds.x), bounds.x + bounds.w);
  const y0 = Math.min(Math.max(r.y, bounds.y), bounds.y + bounds.h);
  const x1 = Math.min(Math.max(r.x + r.w, bounds.x), bounds.x + bounds.w);
  const y1 = Math.min(Math.max(r.y + r.h, bounds.y), bounds.y + bounds.h);
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/** Turns a point clockwise (screen space, y down) about a centre; 0 leaves it bit for bit. */
export function rotatePoint(p: Point, c: Point, radians: number): Point {
  if (radians === 0) return p;
  const cos = Math.cos(radians);
  const sin = Math.sin(radians);
  const dx = p.x - c.x;
  const dy = p.y - c.y;
  return { x: c.x + cos * dx - sin * dy, y: c.y + sin * dx + cos * dy };
}

/** The corners tl, tr, br, bl of a rectangle turned about its centre. */
export function rotatedCorners(r: Rect, radians: number): Record<Corner, Point> {
  const c = { x: r.x + r.w / 2, y: r.y + r.h / 2 };
  return {
    tl: rotatePoint({ x: r.x, y: r.y }, c, radians),
    tr: rotatePoint({ x: r.x + r.w, y: r.y }, c, radians),
    br: rotatePoint({ x: r.x + r.w, y: r.y + r.h }, c, radians),
    bl: rotatePoint({ x: r.x, y: r.y + r.h }, c, radians),
  };
}

const clampTo = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** The rotated corners, each held inside the bounds, so a handle never leaves the stage. */
export function handlePositions(r: Rect, bounds: Rect, radians = 0): Record<Corner, Point> {
  const corners = rotatedCorners(r, radians);
  const hold = (p: Point): Point => ({
    x: clampTo(p.x, bounds.x, bounds.x + bounds.w),
    y: clampTo(p.y, bounds.y, bounds.y + bounds.h),
  });
  return { tl: hold(corners.tl), tr: hold(corners.tr), br: hold(corners.br), bl: hold(corners.bl) };
}

/** The point `offset` pixels above the middle of the top edge, turned with the box. */
export function rotationHandlePoint(r: Rect, radians: number, offset: number): Point {
  const c = { x: r.x + r.w / 2, y: r.y + r.h / 2 };
  return rotatePoint({ x: c.x, y: r.y - offset }, c, radians);
}

/** Degrees clockwise from straight up, in (-180, 180]. */
export function angleFromCentre(c: Point, p: Point): number {
  const deg = (Math.atan2(p.x - c.x, c.y - p.y) * 180) / Math.PI;
  return deg === -180 ? 180 : deg;
}

export function snapDegrees(angle: number, step: number, tolerance: number): number {
  if (!(step > 0) || !(tolerance > 0)) return angle;
  const nearest = Math.round(angle / step) * step;
  return Math.abs(angle - nearest) <= tolerance ? nearest : angle;
}

/** Top-left of a square handle centred on `p`, pushed inside the bounds (centred when they are too small). */
export function handleOrigin(p: Point, bounds: Rect, size: number): Point {
  const axis = (v: number, lo: number, len: number) =>
    len <= size ? lo + (len - size) / 2 : clampTo(v - size / 2, lo, lo + len - size);
  return { x: axis(p.x, bounds.x, bounds.w), y: axis(p.y, bounds.y, bounds.h) };
}

export function viewDeltaToNorm(dx: number, dy: number, canvas: Rect): Point {
  return { x: canvas.w > 0 ? dx / canvas.w : 0, y: canvas.h > 0 ? dy / canvas.h : 0 };
}

/** The entry with the highest z whose rectangle holds the point (edges included); first wins on equal z. */
export function hitTest<T extends { rect: Rect; z: number }>(entries: readonly T[], p: Point): T | null {
  let best: T | null = null;
  for (const e of entries) {
    const r = e.rect;
    if (p.x < r.x || p.x > r.x + r.w || p.y < r.y || p.y > r.y + r.h) continue;
    if (!best || e.z > best.z) best = e;
  }
  return best;
}

/** A move: edges snap flush to the canvas edges, then a centre near the canvas centre snaps to it. */
export function movedBox(start: NormBox, dx: number, dy: number, snap = 0): NormBox & { guideX: boolean; guideY: boolean } {
  const axis = (c: number, size: number) => {
    let v = c;
    if (snap > 0) {
      if (Math.abs(v - size / 2) <= snap) v = size / 2;
      else if (Math.abs(v + size / 2 - 1) <= snap) v = 1 - size / 2;
    }
    const guide = snap > 0 && Math.abs(c - 0.5) <= snap;
    return { v: guide ? 0.5 : v, guide };
  };
  const x = axis(start.cx + dx, start.w);
  const y = axis(start.cy + dy, start.h);
  return { ...start, cx: x.v, cy: y.v, guideX: x.guide, guideY: y.guide };
}

/** A corner resize that holds the opposite corner and never inverts or collapses the box. */
export function resizedBox(
  start: NormBox,
  corner: Corner,
  dx: number,
  dy: number,
  opts: { aspect?: number; min?: number } = {},
): NormBox {
  const min = opts.min ?? MIN_BOX;
  let left = start.cx - start.w / 2;
  let right = start.cx + start.w / 2;
  let top = start.cy - start.h / 2;
  let bottom = start.cy + start.h / 2;
  const west = corner === "tl" || corner === "bl";
  const north = corner === "tl" || corner === "tr";
  if (west) left = Math.min(left + dx, right - min);
  else right = Math.max(right + dx, left + min);
  if (north) top = Math.min(top + dy, bottom - min);
  else bottom = Math.max(bottom + dy, top + min);
  const aspect = opts.aspect;
  if (aspect !== undefined && aspect > 0 && Number.isFinite(aspect)) {
    const w = right - left;
    const h = bottom - top;
    if (w >= h * aspect) {
      const nh = Math.max(min, w / aspect);
      if (north) top = bottom - nh;
      else bottom = top + nh;
    } else {
      const nw = Math.max(min, h * aspect);
      if (west) left = right - nw;
      else right = left + nw;
    }
  }
  return { cx: (left + right) / 2, cy: (top + bottom) / 2, w: right - left, h: bottom - top, rotate: start.rotate };
}

const frac = (v: unknown) => (typeof v === "number" && v > 0 && v < 1 ? v : 0);

/** A crop drag on one edge; opposite edges always leave at least 0.01 of the picture. */
export function croppedFractions(current: Partial<Crop> | null | undefined, edge: CropEdge, delta: number): Crop {
  const out: Crop = {
    left: frac(current?.left),
    right: frac(current?.right),
    top: frac(current?.top),
    bottom: frac(current?.bottom),
  };
  const opposite: Record<CropEdge, CropEdge> = { left: "right", right: "left", top: "bottom", bottom: "top" };
  const signed = edge === "right" || edge === "bottom" ? -delta : delta;
  const ceiling = Math.max(0, Math.min(CROP_MAX, 1 - out[opposite[edge]] - 0.01));
  out[edge] = clampTo(out[edge] + signed, 0, ceiling);
  return out;
}

/** How much a box in canvas pixels must shrink to stay within the magnification ceiling; 1 when it does. */
export function boxShrinkFactor(
  box: { w: number; h: number },
  source: AssetDims | null | undefined,
  fit: string,
  max = MAX_MAGNIFICATION,
): number {
  if (!source || !(box.w > 0) || !(box.h > 0) || !(source.w > 0) || !(source.h > 0)) return 1;
  const sx = box.w / source.w;
  const sy = box.h / source.h;
  const m = fit === "cover" ? Math.max(sx, sy) : Math.min(sx, sy);
  return m > max ? max / m : 1;
}
