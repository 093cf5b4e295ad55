// A clip's look flattened into the per-layer values the compositor's shader reads: the grade from
// the `color` record, the effect slots from the effects list and the clip-level glow, and a
// 256-entry tone ramp from the curves. Approximations of the export's filter chain that a
// stateless per-pixel shader can compute; colour wheels and look-up tables are export-only.
import { parseKeyColor, type Rgb } from "./chromaKey";

export interface Grade {
  eq: [number, number, number, number]; // brightness, contrast, saturation, gamma
  exposure: number;
  wb: Rgb;
  levels: [number, number, number, number]; // in black, in white, out black, out white
  hs: [number, number]; // highlights, shadows
}

export interface Fx {
  a: [number, number, number, number]; // blur px, sharpen, grain, vignette
  b: [number, number, number, number]; // glow strength, glow opacity (<0 auto), clarity, dehaze
  c: [number, number, number, number]; // motion smear px, denoise px, key similarity (<0 none), key blend
  key: Rgb;
}

export const NEUTRAL_GRADE: Grade = {
  eq: [0, 1, 1, 1],
  exposure: 0,
  wb: [1, 1, 1],
  levels: [0, 1, 0, 1],
  hs: [0, 0],
};

export const NEUTRAL_FX: Fx = { a: [0, 0, 0, 0], b: [0, 0, 0, 0], c: [0, 0, -1, 0], key: [0, 1, 0] };

function rec(x: unknown): Record<string, unknown> | null {
  return x && typeof x === "object" && !Array.isArray(x) ? (x as Record<string, unknown>) : null;
}
function num(r: Record<string, unknown> | null, key: string, fallback: number): number {
  const v = r?.[key];
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

export function gradeOf(color: unknown): Grade {
  const c = rec(color);
  if (!c) return NEUTRAL_GRADE;
  const t = (num(c, "temperature", 6500) - 6500) / 6500;
  const b = num(c, "blacks", 0);
  const w = num(c, "whites", 0);
  return {
    eq: [num(c, "brightness", 0), num(c, "contrast", 1), num(c, "saturation", 1), num(c, "gamma", 1)],
    exposure: num(c, "exposure", 0),
    wb: [1 + 0.2 * t, 1 + 0.1 * num(c, "tint", 0), 1 - 0.2 * t],
    levels: [b < 0 ? -0.5 * b : 0, w > 0 ? 1 - 0.5 * w : 1, b > 0 ? 0.5 * b : 0, w < 0 ? 1 + 0.5 * w : 1],
    hs: [num(c, "highlights", 0), num(c, "shadows", 0)],
  };
}

function copyFx(fx: Fx): Fx {
  return { a: [...fx.a], b: [...fx.b], c: [...fx.c], key: [...fx.key] };
}

export function effectsOf(effects: unknown, glow: unknown): Fx {
  const fx = copyFx(NEUTRAL_FX);
  let glowSet = false;
  const g = rec(glow);
  if (typeof glow === "number" && glow > 0) {
    fx.b[0] = glow / 100;
    fx.b[1] = -1;
    glowSet = true;
  } else if (g && num(g, "amount", 0) > 0) {
    fx.b[0] = num(g, "amount", 0) / 100;
    fx.b[1] = num(g, "opacity", -1);
    glowSet = true;
  }
  if (!Array.isArray(effects) || effects.length === 0) return glowSet ? fx : copyFx(NEUTRAL_FX);
  for (const item of effects) {
    const e = rec(item);
    if (!e || e.enabled === false) continue;
    const p = rec(e.params);
    switch (e.type) {
      case "blur":
        fx.a[0] = num(p, "radius", 8);
        break;
      case "sharpen":
        fx.a[1] = num(p, "sharpness", 1);
        break;
      case "grain":
        fx.a[2] = num(p, "grain", 15) / 100;
        break;
      case "vignette":
        fx.a[3] = num(p, "vignette", 0.3);
        break;
      case "glow":
        if (!glowSet) {
          fx.b[0] = num(p, "intensity", 25) / 100;
          fx.b[1] = num(p, "opacity", -1);
          glowSet = true;
        }
        break;
      case "clarity":
        fx.b[2] = num(p, "clarity", 0.3);
        fx.b[3] = num(p, "dehaze", 0);
        break;
      case "motion":
        fx.c[0] = num(p, "frames", 3) * 1.5;
        break;
      case "denoise":
        fx.c[1] = Math.min(4, num(p, "strength", 4) * 0.25);
        break;
      case "chroma":
        fx.c[2] = num(p, "similarity", 0.3);
        fx.c[3] = num(p, "blend", 0.1);
        fx.key = parseKeyColor(p?.color ?? "#00FF00");
        break;
      default:
        break; // not previewable
    }
  }
  return fx;
}

type Pt = [number, number];

function curvePoints(x: unknown): Pt[] {
  if (!Array.isArray(x)) return [];
  const pts: Pt[] = [];
  for (const p of x) {
    if (!Array.isArray(p) || typeof p[0] !== "number" || typeof p[1] !== "number") continue;
    pts.push([Math.min(1, Math.max(0, p[0])), Math.min(1, Math.max(0, p[1]))]);
  }
  return pts.sort((a, b) => a[0] - b[0]);
}

function curveAt(pts: Pt[], x: number): number {
  if (pts.length === 0) return x;
  const first = pts[0]!;
  const last = pts[pts.length - 1]!;
  if (x <= first[0]) return first[1];
  if (x > last[0]) return last[1];
  for (let i = 0; i + 1 < pts.length; i++) {
    const a = pts[i]!;
    const b = pts[i + 1]!;
    if (x > b[0]) continue;
    if (b[0] === a[0]) return a[1];
    return a[1] + ((b[1] - a[1]) * (x - a[0])) / (b[0] - a[0]);
  }
  return last[1];
}

/** RGBA bytes of 256 entries (red, green, blue curves; master in alpha), or null without points. */
export function bakeCurves(color: unknown): Uint8Array | null {
  const c = rec(color);
  if (!c) return null;
  const master = curvePoints(c.masterCurve);
  const r = curvePoints(c.redCurve);
  const g = curvePoints(c.greenCurve);
  const b = curvePoints(c.blueCurve);
  if (master.length + r.length + g.length + b.length === 0) return null;
  const out = new Uint8Array(256 * 4);
  const put = (v: number) => Math.round(Math.min(1, Math.max(0, v)) * 255);
  for (let i = 0; i < 256; i++) {
    const x = i / 255;
    out[i * 4] = put(curveAt(r, x));
    out[i * 4 + 1] = put(curveAt(g, x));
    out[i * 4 + 2] = put(curveAt(b, x));
    out[i * 4 + 3] = put(curveAt(master, x));
  }
  return out;
}
