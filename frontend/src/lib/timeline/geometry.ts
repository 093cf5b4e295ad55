// The timeline panel's arithmetic: pixels, seconds and frames, snapping, track labels and display
// order. The engine holds the same snapping (editor/snap.h); testdata/timeline holds the shared
// cases, so the panel's ghost lands where the engine's rules would put it.
import type { Clip, Timeline, Track } from "./types";
import { own } from "../own";

export const ROW_H = 52;
export const LANE_H = 38;
export const LABEL_H = 14;
export const SNAP_PX = 12;
export const TRIM_W = 8;
export const MIN_ZOOM = 4;
export const MAX_ZOOM = 400;
export const DEFAULT_ZOOM = 40;
/** One zoom step of the keys, the menu and the toolbar. */
export const ZOOM_STEP = 1.3;

/**
 * The timeline frame a key at clip-relative frame `t` seeks to: kept on the clip's own frames, as
 * its tick is drawn on the clip, so that a key left at or past the clip's end (a tail trim keeps
 * the keys) shows the clip's last picture rather than the next clip's.
 */
export function keyFrameOnTimeline(clip: Pick<Clip, "timeline_in" | "timeline_out">, t: number): number {
  const tin = clip.timeline_in ?? 0;
  const last = Math.max(0, (clip.timeline_out ?? tin) - tin - 1);
  return tin + Math.min(last, Math.max(0, Number.isFinite(t) ? t : 0));
}

export function frameToX(frame: number, fps: number, zoom: number, scrollX = 0): number {
  return (frame / fps) * zoom - scrollX;
}

export function xToFrame(x: number, fps: number, zoom: number, scrollX = 0): number {
  return Math.floor(((x + scrollX) / zoom) * fps + 0.5);
}

export function totalFrames(timeline: Timeline | null | undefined): number {
  let end = 0;
  for (const t of timeline?.tracks ?? []) for (const c of t.clips) if (typeof c.timeline_out === "number") end = Math.max(end, c.timeline_out);
  return end;
}

/** Ascending distinct frames: 0, the playhead when given, both edges of every clip not excluded. */
export function snapTargets(
  timeline: Timeline,
  opts: { excludeIds?: Iterable<string>; playheadFrame?: number } = {},
): number[] {
  const exclude = new Set(opts.excludeIds ?? []);
  const frames = new Set<number>([0]);
  if (opts.playheadFrame !== undefined && Number.isFinite(opts.playheadFrame)) {
    frames.add(Math.floor(opts.playheadFrame + 0.5));
  }
  for (const t of timeline.tracks) {
    for (const c of t.clips) {
      if (c.id !== undefined && exclude.has(c.id)) continue;
      if (typeof c.timeline_in === "number") frames.add(c.timeline_in);
      if (typeof c.timeline_out === "number") frames.add(c.timeline_out);
    }
  }
  return [...frames].sort((a, b) => a - b);
}

export function snapFrame(candidate: number, targets: number[], fps: number, zoom: number, thresholdPx: number): number {
  const px = (candidate / fps) * zoom;
  let best = candidate;
  let bestDist = thresholdPx;
  for (const target of targets) {
    const dist = Math.abs((target / fps) * zoom - px);
    if (dist <= bestDist) {
      best = target;
      bestDist = dist;
    }
  }
  return best;
}

export function snapMoveIn(
  rawIn: number,
  len: number,
  targets: number[],
  fps: number,
  zoom: number,
  thresholdPx: number,
): number {
  const raw = Math.max(0, rawIn);
  const byHead = snapFrame(raw, targets, fps, zoom, thresholdPx);
  const byTail = snapFrame(raw + len, targets, fps, zoom, thresholdPx) - len;
  const head = targets.includes(byHead);
  const tail = byTail >= 0 && targets.includes(byTail + len);
  if (head && tail) return Math.abs(byTail - raw) < Math.abs(byHead - raw) ? byTail : byHead;
  if (head) return byHead;
  if (tail) return byTail;
  return raw;
}

/** v1, v2, a1, t1: a prefix per kind numbered in document order. */
export function trackLabels(tracks: Track[]): string[] {
  const counts = new Map<string, number>();
  return tracks.map((t) => {
    const kind = t.kind ?? "video";
    const prefix = kind === "video" ? "v" : kind === "audio" ? "a" : kind === "text" ? "t" : kind.charAt(0) || "x";
    const n = (counts.get(prefix) ?? 0) + 1;
    counts.set(prefix, n);
    return `${prefix}${n}`;
  });
}

/** Document indexes in display order: picture tracks by z descending, then audio in document order. */
export function displayOrder(tracks: Track[]): number[] {
  const picture = tracks
    .map((t, i) => ({ t, i }))
    .filter(({ t }) => t.kind !== "audio")
    .sort((a, b) => (b.t.z ?? 0) - (a.t.z ?? 0) || a.i - b.i)
    .map(({ i }) => i);
  const audio = tracks.map((t, i) => ({ t, i })).filter(({ t }) => t.kind === "audio").map(({ i }) => i);
  return [...picture, ...audio];
}

export function laneHeight(track: Track, scale: { video: number; audio: number }): number {
  return Math.round(LANE_H * (track.kind === "audio" ? scale.audio : scale.video));
}

export function clipLabel(clip: Clip, names: Record<string, string> = {}): string {
  if (clip.kind === "text") {
    const shown = clipText(clip);
    return shown.trim() !== "" ? shown : "text";
  }
  const s = String(clip.media_ref ?? clip.kind ?? "clip");
  return own(names, s) ?? s.split(/[\\/]/).pop() ?? s;
}

/**
 * What a text clip shows: its `content` (a bare text, or runs whose texts join), and only when
 * that is absent the older `text` member, as the renderer reads them.
 */
export function clipText(clip: Clip): string {
  const content = clip.content;
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    return content.map((run) => (run && typeof run === "object" && typeof (run as { text?: unknown }).text === "string" ? (run as { text: string }).text : "")).join("");
  }
  return typeof clip.text === "string" ? clip.text : "";
}

/**
 * The property patch that makes a text clip show `text`: into `content` when the clip has one
 * (one run, keeping the first run's style), else into the older `text` member.
 */
export function clipTextPatch(clip: Clip, text: string): Record<string, unknown> {
  const content = clip.content;
  if (content === undefined || content === null) return { text };
  const first = Array.isArray(content) && content[0] && typeof content[0] === "object" ? (content[0] as Record<string, unknown>) : {};
  return { content: [{ ...first, text }] };
}

export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export function normalizeBox(ax: number, ay: number, bx: number, by: number): Box {
  return { x0: Math.min(ax, bx), y0: Math.min(ay, by), x1: Math.max(ax, bx), y1: Math.max(ay, by) };
}

export function idsInBox(spans: (Box & { id: string })[], box: Box): string[] {
  return spans.filter((s) => s.x0 <= box.x1 && s.x1 >= box.x0 && s.y0 <= box.y1 && s.y1 >= box.y0).map((s) => s.id);
}

export function isMarqueeDrag(box: Box, threshold = 4): boolean {
  return box.x1 - box.x0 >= threshold || box.y1 - box.y0 >= threshold;
}

/** The frame of a razor cut: strictly inside the clip, else none (an edge cut is an empty edit). */
export function razorFrame(clip: Clip, frame: number): number | null {
  const f = Math.round(frame);
  if (typeof clip.timeline_in !== "number" || typeof clip.timeline_out !== "number") return null;
  return f > clip.timeline_in && f < clip.timeline_out ? f : null;
}

/**
 * The z changes that move one track to slot `toIndex` of its group (rows of one kind, in display
 * order). Slot 0, the top row, takes the highest existing z; the group's own values are reused so
 * it never lands on another scale than the other kind's tracks. Only changed tracks are answered.
 */
export function reorderZ(group: { id: string; z: number }[], movedId: string, toIndex: number): { id: string; z: number }[] {
  const from = group.findIndex((g) => g.id === movedId);
  if (from < 0 || group.length === 0) return [];
  const to = Math.min(group.length - 1, Math.max(0, Math.round(toIndex)));
  if (to === from) return [];
  const order = group.map((g) => g.id);
  order.splice(from, 1);
  order.splice(to, 0, movedId);
  const slots = group.map((g) => g.z).sort((a, b) => b - a);
  const before = new Map(group.map((g) => [g.id, g.z]));
  return order.map((id, i) => ({ id, z: slots[i]! })).filter(({ id, z }) => before.get(id) !== z);
}
