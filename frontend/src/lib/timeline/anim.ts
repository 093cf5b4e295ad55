// Keyframe sampling and editing, the twin of the engine's: the inspector and the keyframe lane
// sample at every playhead move, so they run here; testdata/timeline-twins holds the shared cases.
import type { Animatable, Keyframe } from "./types";

type Ease = "linear" | "hold" | "ease-in" | "ease-out" | "ease-in-out";

function easeOf(name: unknown): Ease {
  return name === "hold" || name === "ease-in" || name === "ease-out" || name === "ease-in-out" ? name : "linear";
}

function applyEase(ease: Ease, p: number): number {
  switch (ease) {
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

export function isAnimated(value: unknown): value is Keyframe[] {
  return Array.isArray(value);
}

/** The value at `time` (frames): a constant is itself, a key list interpolates by the left key's ease. */
export function sampleAnim(value: unknown, time: number, fallback: number): number {
  if (typeof value === "number") return Number.isNaN(value) ? fallback : value;
  if (!Array.isArray(value)) return fallback;
  const keys: { t: number; v: number; ease: Ease }[] = [];
  for (const k of value) {
    if (k === null || typeof k !== "object") continue;
    const { t, v, ease } = k as Record<string, unknown>;
    if (typeof t !== "number" || typeof v !== "number") continue;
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

function sorted(keys: Keyframe[]): Keyframe[] {
  return [...keys].sort((a, b) => (a.t ?? 0) - (b.t ?? 0));
}

/** Inserts or replaces the key at `time` (optionally replacing the key at `fromT`). */
export function upsertKeyframe(
  value: Animatable | undefined,
  time: number,
  v: number,
  opts: { fromT?: number; ease?: string } = {},
): Keyframe[] {
  const keys = isAnimated(value) ? value : [];
  const from = opts.fromT ?? time;
  const old = keys.find((k) => k.t === from);
  const rest = keys.filter((k) => k.t !== from && k.t !== time);
  const key: Keyframe = { ...(old ?? {}), t: Math.round(time), v };
  const ease = opts.ease ?? old?.ease;
  if (ease !== undefined) key.ease = ease;
  else delete key.ease;
  return sorted([...rest, key]);
}

/** Drops the key at `time`; the last remaining key is never removed. */
export function removeKeyframe(value: Animatable | undefined, time: number): Animatable | undefined {
  if (!isAnimated(value)) return value;
  const rest = value.filter((k) => k.t !== time);
  return rest.length === 0 ? value : rest;
}

/** A one-key list holding the current value at `time`. */
export function toKeyframes(value: Animatable | undefined, time: number, fallback: number): Keyframe[] {
  if (isAnimated(value)) return value;
  return [{ t: Math.round(time), v: typeof value === "number" ? value : fallback }];
}

/** The constant sampled at `time`. */
export function toConstant(value: Animatable | undefined, time: number, fallback: number): number {
  return sampleAnim(value, time, fallback);
}

export function keyTimes(value: unknown): number[] {
  return isAnimated(value) ? value.map((k) => (typeof k.t === "number" ? k.t : 0)) : [];
}
