// Keyframe sampling and editing, the twin of the engine's: the inspector, the keyframe lane and
// the live preview sample at every playhead move, so they run here. One sampler serves all of
// them; testdata/timeline-twins holds the cases both languages run.
//
// A value is a number or a list of keys {t, v, ease?}; between two keys the ease named on the
// first key shapes the progress: hold (a step), ease-in p², ease-out 1-(1-p)², ease-in-out
// p²(3-2p), anything else linear. Values hold flat before the first and after the last key.
import type { Animatable, Keyframe } from "./types";

export type Ease = "linear" | "hold" | "ease-in" | "ease-out" | "ease-in-out";

function easeOf(name: unknown): Ease {
  return name === "hold" || name === "ease-in" || name === "ease-out" || name === "ease-in-out" ? name : "linear";
}

export function applyEase(ease: string | undefined, p: number): number {
  switch (easeOf(ease)) {
    case "hold":
      return 0;
    case "ease-in":
      return p * p;
    case "ease-out":
      return 1 - (1 - p) * (1 - p);
    case "ease-in-out":
      return p * p * (3 - 2 * p);
    default:
      return p;
  }
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));
const isNum = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);
// Times are whole frames, a half rounding up, as the engine rounds them.
const wholeFrame = (time: number) => Math.floor(time + 0.5);

export function isAnimated(value: unknown): value is Keyframe[] {
  return Array.isArray(value);
}

/** The value at `time` (the keys' unit), or `fallback` for an absent value or no usable key. */
export function sampleAnim(value: unknown, time: number, fallback = 0): number {
  if (typeof value === "number") return Number.isNaN(value) ? fallback : value;
  if (!Array.isArray(value)) return fallback;
  const keys: { t: number; v: number; ease: Ease }[] = [];
  for (const k of value) {
    if (k === null || typeof k !== "object") continue;
    const { t, v, ease } = k as Record<string, unknown>;
    if (!isNum(t) || !isNum(v)) continue;
    keys.push({ t, v, ease: easeOf(ease) });
  }
  if (keys.length === 0) return fallback;
  const first = keys[0]!;
  if (time <= first.t) return first.v;
  const last = keys[keys.length - 1]!;
  if (time >= last.t) return last.v;
  for (let i = 0; i + 1 < keys.length; i++) {
    const a = keys[i]!;
    const b = keys[i + 1]!;
    if (b.t <= time) continue;
    const span = b.t - a.t;
    const p = span === 0 ? 0 : clamp01((time - a.t) / span);
    return a.v + (b.v - a.v) * applyEase(a.ease, p);
  }
  return last.v;
}

/** The fade envelope 0..1: linear ramps over the first `fadeIn` and last `fadeOut` of `length`. */
export function fadeMul(time: number, length: number, fadeIn: number, fadeOut: number): number {
  let m = 1;
  if (fadeIn > 0) m = Math.min(m, clamp01(time / fadeIn));
  if (fadeOut > 0) m = Math.min(m, clamp01((length - time) / fadeOut));
  return m;
}

// Stable: keys given for one time keep their order.
function sorted(keys: Keyframe[]): Keyframe[] {
  return [...keys].sort((a, b) => (a.t ?? 0) - (b.t ?? 0));
}

/**
 * Sets the key at `time` (rounded to a whole frame), as the engine does: a constant first becomes
 * a one-key curve that the new key then replaces, and the new key carries an ease only when one
 * is given. `fromT` also removes the key at that time (a key moved along the lane).
 */
export function upsertKeyframe(
  value: Animatable | undefined,
  time: number,
  v: number,
  opts: { fromT?: number; ease?: string } = {},
): Keyframe[] {
  const t = wholeFrame(time);
  const keys = isAnimated(value) ? value : [];
  const from = opts.fromT === undefined ? t : wholeFrame(opts.fromT);
  const rest = keys.filter((k) => k.t !== from && k.t !== t);
  const key: Keyframe = { t, v };
  if (opts.ease !== undefined) key.ease = opts.ease;
  return sorted([...rest, key]);
}

/** Drops the key at `time` (rounded to a whole frame); the last remaining key is never removed. */
export function removeKeyframe(value: Animatable | undefined, time: number): Animatable | undefined {
  if (!isAnimated(value)) return value;
  const t = wholeFrame(time);
  const rest = value.filter((k) => k.t !== t);
  return rest.length === 0 ? value : sorted(rest);
}

/** A one-key list holding the current value at `time`. */
export function toKeyframes(value: Animatable | undefined, time: number, fallback: number): Keyframe[] {
  if (isAnimated(value)) return value;
  return [{ t: wholeFrame(time), v: typeof value === "number" ? value : fallback }];
}

/** The constant sampled at `time` (rounded to a whole frame, as the engine does). */
export function toConstant(value: Animatable | undefined, time: number, fallback: number): number {
  return sampleAnim(value, wholeFrame(time), fallback);
}

export function keyTimes(value: unknown): number[] {
  return isAnimated(value) ? value.map((k) => (typeof k.t === "number" ? k.t : 0)) : [];
}
