// Per-frame sampling of animated values, the twin of the engine's curve sampling: both read the
// same case tables (testdata/preview/sample_cases.json), so the preview and the export agree.
//
// A value is a number or a list of keys {t, v, ease?}; between two keys the ease named on the
// first key shapes the progress: hold (a step), ease-in p², ease-out 1-(1-p)², ease-in-out
// p²(3-2p), anything else linear. Values hold flat before the first and after the last key.

export type Ease = "linear" | "hold" | "ease-in" | "ease-out" | "ease-in-out";

interface Key {
  t: number;
  v: number;
  ease: string | undefined;
}

export function applyEase(ease: string | undefined, p: number): number {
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

function isNum(x: unknown): x is number {
  return typeof x === "number" && Number.isFinite(x);
}

const clamp01 = (x: number) => (x < 0 ? 0 : x > 1 ? 1 : x);

/** The value at `time` (the keys' own unit), or `fallback` for an absent value or no usable key. */
export function sampleAnim(value: unknown, time: number, fallback = 0): number {
  if (typeof value === "number") return Number.isNaN(value) ? fallback : value;
  if (!Array.isArray(value)) return fallback;
  const keys: Key[] = [];
  for (const k of value) {
    if (!k || typeof k !== "object") continue;
    const rec = k as Record<string, unknown>;
    if (!isNum(rec.t) || !isNum(rec.v)) continue;
    keys.push({ t: rec.t, v: rec.v, ease: typeof rec.ease === "string" ? rec.ease : undefined });
  }
  const first = keys[0];
  const last = keys[keys.length - 1];
  if (!first || !last) return fallback;
  if (time <= first.t) return first.v;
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
