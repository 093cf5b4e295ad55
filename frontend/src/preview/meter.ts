// Peak meters with the ballistics of a studio peak meter: instant rise, a fall of at most
// 24 dB/s, a peak marker held 1.5 s then falling at 18 dB/s, and a clip indicator that stays lit
// until the user clears it. Every decay is integrated over the real elapsed time, so the meters
// behave the same at any display rate.
export const FLOOR_DB = -60;
export const CEILING_DB = 0;
export const LEVEL_DECAY_DB_PER_SEC = 24;
export const PEAK_HOLD_SEC = 1.5;
export const PEAK_DECAY_DB_PER_SEC = 18;
export const CLIP_THRESHOLD = 0.999;
export const MASTER = "\u0000master";

export interface MeterState {
  db: number;
  peakDb: number;
  heldSec: number;
  clipped: boolean;
}
export interface StereoMeter {
  left: MeterState;
  right: MeterState;
}
export const SILENT: MeterState = { db: FLOOR_DB, peakDb: FLOOR_DB, heldSec: 0, clipped: false };

export function peakOf(samples: ArrayLike<number>): number {
  let p = 0;
  for (let i = 0; i < samples.length; i++) {
    const a = Math.abs(samples[i]!);
    if (a > p) p = a;
  }
  return p;
}

export function dbOf(amplitude: number): number {
  if (!(amplitude > 0)) return FLOOR_DB;
  return Math.max(FLOOR_DB, 20 * Math.log10(amplitude));
}

export function meterFraction(db: number): number {
  if (!(db > FLOOR_DB)) return 0;
  if (db >= CEILING_DB) return 1;
  return (db - FLOOR_DB) / (CEILING_DB - FLOOR_DB);
}

export function stepMeter(prev: MeterState, peak: number, elapsedSec: number): MeterState {
  const dt = Number.isFinite(elapsedSec) && elapsedSec > 0 ? elapsedSec : 0;
  const measured = dbOf(peak);
  const db = Math.max(FLOOR_DB, measured, prev.db - LEVEL_DECAY_DB_PER_SEC * dt);
  let heldSec = prev.heldSec + dt;
  let peakDb = prev.peakDb;
  if (db >= prev.peakDb) {
    peakDb = db;
    heldSec = 0;
  } else if (heldSec > PEAK_HOLD_SEC) {
    peakDb = Math.max(FLOOR_DB, db, prev.peakDb - PEAK_DECAY_DB_PER_SEC * dt);
  }
  return { db, peakDb, heldSec, clipped: prev.clipped || peak >= CLIP_THRESHOLD };
}

export interface Levels {
  master: [number, number];
  tracks: Map<string, [number, number]>;
}
export interface LevelSource {
  levels(): Levels;
}

let source: LevelSource | null = null;
export function setLevelSource(s: LevelSource | null) {
  source = s;
}

const subscribers = new Map<string, Set<(m: StereoMeter) => void>>();
const states = new Map<string, StereoMeter>();
let raf = 0;
let lastFrame: number | null = null;

function pump(now: number) {
  const dt = lastFrame === null ? 0 : (now - lastFrame) / 1000;
  lastFrame = now;
  const lv = source?.levels() ?? { master: [0, 0] as [number, number], tracks: new Map() };
  for (const [channel, subs] of subscribers) {
    const pair = channel === MASTER ? lv.master : lv.tracks.get(channel) ?? [0, 0];
    const prev = states.get(channel) ?? { left: SILENT, right: SILENT };
    const next = { left: stepMeter(prev.left, pair[0], dt), right: stepMeter(prev.right, pair[1], dt) };
    states.set(channel, next);
    for (const cb of subs) cb(next);
  }
  raf = requestAnimationFrame(pump);
}

export function subscribeMeter(channel: string, cb: (m: StereoMeter) => void): () => void {
  let subs = subscribers.get(channel);
  if (!subs) subscribers.set(channel, (subs = new Set()));
  subs.add(cb);
  if (!raf) {
    lastFrame = null;
    raf = requestAnimationFrame(pump);
  }
  return () => {
    const s = subscribers.get(channel);
    if (!s) return;
    s.delete(cb);
    if (s.size === 0) {
      subscribers.delete(channel);
      states.delete(channel);
    }
    if (subscribers.size === 0 && raf) {
      cancelAnimationFrame(raf);
      raf = 0;
    }
  };
}

export function clearClipIndicators() {
  for (const [k, s] of states) states.set(k, { left: { ...s.left, clipped: false }, right: { ...s.right, clipped: false } });
}

/** Waveform peaks: `buckets` largest absolute samples, each bucket covering at least one sample. */
export function computePeaks(samples: ArrayLike<number>, buckets: number): number[] {
  const n = Math.max(1, Math.floor(buckets));
  const out = new Array<number>(n).fill(0);
  const len = samples.length;
  if (len === 0) return out;
  const per = len / n;
  for (let i = 0; i < n; i++) {
    const start = Math.floor(i * per);
    const end = Math.min(len, Math.max(start + 1, Math.floor((i + 1) * per)));
    let p = 0;
    for (let k = start; k < end; k++) p = Math.max(p, Math.abs(samples[k]!));
    out[i] = Math.min(1, p);
  }
  return out;
}

export function peaksToPath(peaks: number[], h = 100): string {
  if (peaks.length === 0) return "";
  const mid = h / 2;
  const amp = (i: number) => Math.min(1, Math.max(0, peaks[i]!)) * mid;
  let d = `M0 ${mid - amp(0)}`;
  for (let i = 1; i < peaks.length; i++) d += `L${i} ${mid - amp(i)}`;
  for (let i = peaks.length - 1; i >= 0; i--) d += `L${i} ${mid + amp(i)}`;
  return d + "Z";
}
