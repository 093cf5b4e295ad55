// Gaps and link groups, twins of the engine's: a click on an empty lane and a click on a clip
// resolve them at pointer rate.
import type { Timeline, Track } from "./types";

export interface Gap {
  start: number;
  end: number;
}

/** The empty spans between frame 0 and the track's last clip (overlaps merge; the tail is no gap). */
export function gapsOn(track: Track): Gap[] {
  const spans = track.clips
    .map((c) => ({ start: c.timeline_in ?? 0, end: c.timeline_out ?? 0 }))
    .filter((s) => s.end > s.start)
    .sort((a, b) => a.start - b.start);
  const gaps: Gap[] = [];
  let cursor = 0;
  for (const s of spans) {
    if (s.start > cursor) gaps.push({ start: cursor, end: s.start });
    cursor = Math.max(cursor, s.end);
  }
  return gaps;
}

/** The gap under `frame` on a track; a locked track has none. */
export function gapAt(timeline: Timeline, trackId: string, frame: number): (Gap & { trackId: string }) | null {
  const track = timeline.tracks.find((t) => t.id === trackId);
  if (!track || track.locked === true) return null;
  const gap = gapsOn(track).find((g) => g.start <= frame && frame < g.end);
  return gap ? { ...gap, trackId } : null;
}

/** The clip's link group in track then clip order; a lone or missing clip answers itself. */
export function linkGroupIds(timeline: Timeline, clipId: string): string[] {
  let group: string | undefined;
  for (const t of timeline.tracks) for (const c of t.clips) if (c.id === clipId && group === undefined) group = c.link_group ?? "";
  if (!group) return [clipId];
  const out: string[] = [];
  for (const t of timeline.tracks) for (const c of t.clips) if (c.link_group === group && c.id) out.push(c.id);
  return out.length > 0 ? out : [clipId];
}
