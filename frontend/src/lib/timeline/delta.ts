// The page's half of the published-timeline delta (the engine's editor/timeline_delta.h describes
// the form). Applying keeps the very objects of every track and clip that did not change, so the
// memoised clip boxes of a long timeline skip all but the changed ones; a whole timeline loaded
// again is matched against the one shown for the same reason.
import { listFromItems, withObjectDelta, type ListItem } from "../jsonDelta";
import type { Clip, Timeline, Track } from "./types";

export type ClipItem = ListItem<Clip>;
export type TrackEntry = number | { track: Omit<Track, "clips">; from: number | null; clips: ClipItem[] };

export interface TimelineDelta {
  keys: Record<string, unknown>;
  drop: string[];
  tracks?: TrackEntry[];
}

/** `before` with the delta applied; throws when the delta names a track or clip `before` lacks. */
export function applyTimelineDelta(before: Timeline, delta: TimelineDelta): Timeline {
  const next = withObjectDelta(before, delta);
  if (!delta.tracks) return next;
  next.tracks = delta.tracks.map((entry) => {
    if (typeof entry === "number") return trackAt(before, entry);
    const old = entry.from === null ? [] : trackAt(before, entry.from).clips;
    const clips = listFromItems(old, entry.clips, "timeline delta names clips the page does not hold");
    return { ...entry.track, clips } as Track;
  });
  return next;
}

function trackAt(timeline: Timeline, index: number): Track {
  const track = timeline.tracks[index];
  if (!track) throw new Error("timeline delta names a track the page does not hold");
  return track;
}

/**
 * `next` with every track and clip that deep-equals its counterpart in `prev` (by id) replaced by
 * that counterpart, so a reload of an unchanged timeline re-renders nothing.
 */
export function shareUnchanged(prev: Timeline | null, next: Timeline): Timeline {
  if (!prev) return next;
  const oldClips = new Map<string, Clip>();
  const oldTracks = new Map<string, Track>();
  for (const track of prev.tracks) {
    if (track.id) oldTracks.set(track.id, track);
    for (const clip of track.clips) if (clip.id) oldClips.set(clip.id, clip);
  }
  let tracksSame = prev.tracks.length === next.tracks.length;
  const tracks = next.tracks.map((track, i) => {
    let same = true;
    const clips = track.clips.map((clip) => {
      const old = clip.id ? oldClips.get(clip.id) : undefined;
      if (old && deepEqual(old, clip)) return old;
      same = false;
      return clip;
    });
    const old = track.id ? oldTracks.get(track.id) : undefined;
    const shared =
      old && same && old.clips.length === clips.length && clips.every((c, j) => c === old.clips[j]) && fieldsEqual(old, track)
        ? old
        : { ...track, clips };
    if (shared !== prev.tracks[i]) tracksSame = false;
    return shared;
  });
  const { tracks: _p, ...restPrev } = prev;
  const { tracks: _n, ...restNext } = next;
  void _p;
  void _n;
  if (tracksSame && deepEqual(restPrev, restNext)) return prev;
  return { ...next, tracks: tracksSame ? prev.tracks : tracks };
}

function fieldsEqual(a: Track, b: Track): boolean {
  const { clips: _a, ...restA } = a;
  const { clips: _b, ...restB } = b;
  void _a;
  void _b;
  return deepEqual(restA, restB);
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => deepEqual(v, bb[i]));
  }
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}
