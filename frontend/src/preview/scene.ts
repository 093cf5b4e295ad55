// The draw list of one preview frame, built from the engine's render plan: z-ordered picture
// layers (images, video frames, flat colour quads) and caption layers, in canvas pixels with the
// origin at the top-left. Pure; run by the preview worker on every pass. Every look decision the
// export also makes (visibility, transitions, holds, fit, crop, flip, blend) is read from the plan,
// and curves are sampled with the twins in ./sample, so the preview and the export agree.
import { bakeCurves, effectsOf, gradeOf, NEUTRAL_FX, NEUTRAL_GRADE, type Fx, type Grade } from "./look";
import type { PlanClip, PlanText, RenderPlan } from "./plan";
import { fadeMul, sampleAnim } from "../lib/timeline/anim";
import { onScreen, transitionProgress } from "./sample/transition";

export interface AssetDims {
  w: number;
  h: number;
}
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
export type Blend = "normal" | "multiply" | "screen" | "overlay" | "add";

export interface Layer {
  source: string;
  kind: "image" | "video";
  sourceTime?: number;
  /** Which clip of the plan the layer shows (stable across passes). */
  clip?: string;
  z: number;
  opacity: number;
  dst: Rect;
  src: Rect;
  rotate: number;
  clipBox: Rect;
  grade: Grade;
  fx: Fx;
  curve: Uint8Array | null;
  blend: Blend;
  transition?: { kind: "wipe-l" | "wipe-r" | "whip"; p: number };
  solid?: [number, number, number];
}

export interface TextLayer {
  kind: "text";
  text: string;
  z: number;
  opacity: number;
  box: Rect;
  fontPx: number;
  color: string;
  align: "left" | "center" | "right";
  font: string;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  weight: number | null;
  letterSpacingPx: number;
  outline: { widthPx: number; color: string } | null;
  shadow: { depthPx: number; color: string } | null;
  bgBox: { color: string; opacity: number; paddingPx: number } | null;
  karaoke: { sungChars: number; secondaryColor: string } | null;
}

export interface Scene {
  width: number;
  height: number;
  layers: Layer[];
  textLayers: TextLayer[];
  time: number;
}

export interface NormBox {
  cx: number;
  cy: number;
  w: number;
  h: number;
  rotate: number;
}

const FULL: NormBox = { cx: 0.5, cy: 0.5, w: 1, h: 1, rotate: 0 };
const round = (x: number) => Math.floor(x + 0.5);
const clamp01 = (x: number) => (x < 0 ? 0 : x > 1 ? 1 : x);

function rec(x: unknown): Record<string, unknown> | null {
  return x && typeof x === "object" && !Array.isArray(x) ? (x as Record<string, unknown>) : null;
}
function has(v: unknown): boolean {
  return typeof v === "number" || Array.isArray(v);
}
function numOr(v: unknown, fallback: number): number {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

/** A clip's transform box at clip-relative time `rel` (seconds), normalised to the canvas. */
export function normBox(clip: Record<string, unknown>, rel: number): NormBox {
  const rotate = (sampleAnim(clip.rotate, rel, 0) * Math.PI) / 180;
  const t = rec(clip.transform);
  const pos = rec(t?.position);
  if (!t || !(pos || has(t.scale) || has(t.scale_x) || has(t.scale_y))) return { ...FULL, rotate };
  const s = sampleAnim(t.scale, rel, 1);
  return {
    cx: sampleAnim(pos?.x, rel, 0.5),
    cy: sampleAnim(pos?.y, rel, 0.5),
    w: sampleAnim(t.scale_x, rel, s),
    h: sampleAnim(t.scale_y, rel, s),
    rotate,
  };
}

export function boxToPixels(b: NormBox, W: number, H: number): Rect {
  const w = Math.max(1, b.w * W);
  const h = Math.max(1, b.h * H);
  return { x: round(b.cx * W - w / 2), y: round(b.cy * H - h / 2), w, h };
}

function fitScale(box: Rect, pw: number, ph: number, cover: boolean): number {
  if (!(box.w > 0) || !(box.h > 0) || !(pw > 0) || !(ph > 0)) return 1;
  const sx = box.w / pw;
  const sy = box.h / ph;
  return cover ? Math.max(sx, sy) : Math.min(sx, sy);
}

export function fitRects(box: Rect, pic: AssetDims, fit: string): { dst: Rect; src: Rect } {
  const cover = fit === "cover";
  const s = fitScale(box, pic.w, pic.h, cover);
  if (!cover) {
    const w = pic.w * s;
    const h = pic.h * s;
    return { dst: { x: box.x + (box.w - w) / 2, y: box.y + (box.h - h) / 2, w, h }, src: { x: 0, y: 0, w: 1, h: 1 } };
  }
  const vw = box.w / s;
  const vh = box.h / s;
  return {
    dst: { ...box },
    src: { x: (pic.w - vw) / 2 / pic.w, y: (pic.h - vh) / 2 / pic.h, w: vw / pic.w, h: vh / pic.h },
  };
}

function edge(v: unknown): number {
  return typeof v === "number" && v > 0 && v < 1 ? v : 0;
}

export function clipRects(
  box: Rect,
  pic: AssetDims,
  fit: string,
  crop: { left?: unknown; right?: unknown; top?: unknown; bottom?: unknown } | null | undefined,
  flipH: boolean,
  flipV: boolean,
): { dst: Rect; src: Rect } {
  const l = edge(crop?.left);
  const r = edge(crop?.right);
  const t = edge(crop?.top);
  const b = edge(crop?.bottom);
  const kw = Math.max(0.01, 1 - l - r);
  const kh = Math.max(0.01, 1 - t - b);
  const fitted = fitRects(box, { w: pic.w * kw, h: pic.h * kh }, fit);
  const src: Rect = { x: l + fitted.src.x * kw, y: t + fitted.src.y * kh, w: fitted.src.w * kw, h: fitted.src.h * kh };
  if (flipH) {
    src.x += src.w;
    src.w = -src.w;
  }
  if (flipV) {
    src.y += src.h;
    src.h = -src.h;
  }
  return { dst: fitted.dst, src };
}

export function textLayerToImageLayer(t: TextLayer, key: string): Layer {
  return {
    source: key,
    kind: "image",
    z: t.z,
    opacity: t.opacity,
    dst: { ...t.box },
    src: { x: 0, y: 0, w: 1, h: 1 },
    rotate: 0,
    clipBox: { ...t.box },
    grade: NEUTRAL_GRADE,
    fx: NEUTRAL_FX,
    curve: null,
    blend: "normal",
  };
}

const BLENDS: Blend[] = ["normal", "multiply", "screen", "overlay", "add"];

// Looks are flattened once per plan clip and reused on every frame while the plan lives.
const lookCache = new WeakMap<PlanClip, { grade: Grade; fx: Fx; curve: Uint8Array | null }>();
function lookOf(c: PlanClip) {
  let look = lookCache.get(c);
  if (!look) {
    look = { grade: gradeOf(c.media.color), fx: effectsOf(c.media.effects, c.media.glow), curve: bakeCurves(c.media.color) };
    lookCache.set(c, look);
  }
  return look;
}

export function buildScene(plan: RenderPlan, time: number, dims: ReadonlyMap<string, AssetDims>): Scene {
  const W = Math.trunc(numOr(plan.canvas.w, 1)) || 1;
  const H = Math.trunc(numOr(plan.canvas.h, 1)) || 1;
  const fps = plan.canvas.fps > 0 ? plan.canvas.fps : 30;
  const frame = round(time * fps);
  const t = frame / fps;
  const layers: Layer[] = [];
  const textLayers: TextLayer[] = [];
  const seen = new Map<string, number>();

  for (const c of plan.clips) {
    if (c.kind === "audio") continue;
    const id = `${c.srcTrackId}/${c.srcClipId}`;
    const nth = seen.get(id) ?? 0;
    seen.set(id, nth + 1);
    const vis = c.visibility;
    if (c.kind === "text") {
      if (!onScreen(vis.inSec, vis.outSec, 0, 0, t)) continue;
      const layer = captionLayer(c, t);
      if (layer) textLayers.push(layer);
      continue;
    }
    if (c.kind !== "image" && c.kind !== "video") continue;
    const dur = c.transition ? c.transition.durSec : 0;
    if (!onScreen(vis.inSec, vis.outSec, vis.holdSec, dur, t)) continue;
    const source = typeof c.clipRef.media_ref === "string" ? c.clipRef.media_ref : "";
    const rel = t - vis.inSec;
    const nb = normBox(c.clipRef, rel);
    const box = boxToPixels(nb, W, H);
    const pic = dims.get(source) ?? { w: box.w, h: box.h };
    const { dst, src } = clipRects(box, pic, c.media.fit, c.media.crop, c.media.flip?.h === true, c.media.flip?.v === true);

    const fade = rec(c.clipRef.fade);
    const len = vis.outSec - vis.inSec;
    let opacity =
      clamp01(sampleAnim(c.media.opacity, rel, 1)) *
      fadeMul(t - vis.inSec, len, numOr(fade?.in, 0) / fps, numOr(fade?.out, 0) / fps);
    const look = lookOf(c);
    const layer: Layer = {
      source,
      kind: c.kind,
      z: c.trackZ,
      opacity,
      dst,
      src,
      rotate: (sampleAnim(c.media.rotate, rel, 0) * Math.PI) / 180,
      clipBox: box,
      grade: look.grade,
      fx: look.fx,
      curve: look.curve,
      blend: BLENDS.includes(c.media.blend as Blend) ? (c.media.blend as Blend) : "normal",
    };
    if (c.kind === "video") {
      layer.clip = nth === 0 ? id : `${id}#${nth}`;
      const speed = numOr(c.clipRef.speed, 1) || 1;
      const tinF = round(vis.inSec * fps);
      const toutF = round(vis.outSec * fps);
      const off = frame < tinF ? 0 : frame >= toutF ? Math.max(0, toutF - tinF - 1) : frame - tinF;
      layer.sourceTime = numOr(c.clipRef.source_in, 0) + (off * speed) / fps;
    }
    if (c.transition && dur > 0) {
      // In whole frames, as the document stores them: seconds would miss the window's first
      // frame by a rounding error.
      const durF = round(dur * fps);
      const p = transitionProgress(durF, frame - round(vis.inSec * fps) + durF / 2);
      if (p !== null) {
        const k = c.transition.kind;
        if (k === "wipe-l" || k === "wipe-r" || k === "whip") {
          layer.transition = { kind: k, p };
        } else if (k === "dip-to-black" || k === "dip-to-white") {
          const v = k === "dip-to-white" ? 1 : 0;
          layers.push({
            ...layer,
            source: "",
            kind: "image",
            opacity: clamp01(2 * p),
            dst: { x: 0, y: 0, w: W, h: H },
            src: { x: 0, y: 0, w: 1, h: 1 },
            rotate: 0,
            clipBox: { x: 0, y: 0, w: W, h: H },
            grade: NEUTRAL_GRADE,
            fx: NEUTRAL_FX,
            curve: null,
            blend: "normal",
            solid: [v, v, v],
          });
          opacity *= clamp01(2 * p - 1);
        } else {
          opacity *= p;
        }
      }
    }
    layer.opacity = opacity;
    layers.push(layer);
  }
  return { width: W, height: H, layers, textLayers, time: t };
}

function captionLayer(c: PlanClip, t: number): TextLayer | null {
  const look: PlanText | null = c.text;
  if (!look) return null;
  let inSec = c.visibility.inSec;
  let outSec = c.visibility.outSec;
  const rel = t - c.visibility.inSec;
  let text = look.text;
  let color = look.color;
  let size = look.sizePx;
  let box = look.box;
  let karaoke: TextLayer["karaoke"] = null;
  if (look.chunks && look.chunks.length > 0) {
    const chunk = look.chunks.find((k) => rel >= k.relInSec && rel < k.relOutSec);
    if (!chunk) return null;
    text = chunk.text;
    inSec = c.visibility.inSec + chunk.relInSec;
    outSec = c.visibility.inSec + chunk.relOutSec;
    const em = look.emphasis;
    if (chunk.emphasis && em) {
      if (em.kind === "pop") size = round((size * em.scalePct) / 100);
      else if (em.kind === "color" && em.color) color = em.color;
      else if (em.kind === "highlight" || em.kind === "box-invert") {
        box = { color: em.color || "#ffd400", opacity: 1, paddingPx: round(size * 0.12) };
        if (em.kind === "box-invert") color = "#000000";
      }
    }
  } else if (look.karaoke && look.karaoke.length > 0) {
    text = look.karaoke.map((w) => w.word).join(" ");
    color = look.emphasis && look.emphasis.color ? look.emphasis.color : look.color;
    const cs = Math.max(0, rel * 100);
    let start = 0;
    const sung: string[] = [];
    for (const w of look.karaoke) {
      if (start > cs) break;
      sung.push(w.word);
      start += w.durCs;
    }
    karaoke = { sungChars: sung.join(" ").length, secondaryColor: look.karaokeReveal ? "transparent" : look.color };
  }
  if (!text) return null;
  const i = t - inSec;
  const D = Math.max(0.000001, outSec - inSec);
  let f = 1;
  if (look.fadeInMs > 0) f = Math.min(1, i / (look.fadeInMs / 1000));
  if (look.fadeOutMs > 0) f = Math.min(f, (D - i) / (look.fadeOutMs / 1000));
  const opacity = clamp01(sampleAnim(c.media.opacity, rel, 1) * f);
  let sx = 0;
  let sy = 0;
  const m = look.entranceMotion;
  if (m && m.ms > 0 && i < m.ms / 1000) {
    const q = clamp01(i / (m.ms / 1000));
    if (m.kind === "pop") size = round(size * (0.6 + 0.4 * q));
    else if (m.kind === "slide-left") sx = round(look.wPx * 0.25 * (1 - q));
    else if (m.kind === "slide-up") sy = round(look.sizePx * 1.2 * (1 - q));
  }
  const align = look.align === "left" || look.align === "right" ? look.align : "center";
  return {
    kind: "text",
    text,
    z: c.trackZ,
    opacity,
    box: { x: look.cxPx - round(look.wPx / 2) + sx, y: look.cyPx - round(look.hPx / 2) + sy, w: look.wPx, h: look.hPx },
    fontPx: size,
    color,
    align,
    font: look.font,
    bold: look.bold,
    italic: look.italic,
    underline: look.underline,
    strike: look.strike,
    weight: look.weight,
    letterSpacingPx: look.spacingPx,
    outline: look.outline,
    shadow: look.shadow,
    bgBox: box,
    karaoke,
  };
}
