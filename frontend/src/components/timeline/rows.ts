// The panel's rows and drag shapes, shared by the panel and the parts it draws.
import { LABEL_H, displayOrder, laneHeight, trackLabels } from "../../lib/timeline/geometry";
import type { Timeline, Track } from "../../lib/timeline/types";

export interface Row {
  /** The track's index in the document. */
  index: number;
  track: Track;
  label: string;
  top: number;
  height: number;
  laneH: number;
}

/** What the running drag would write, drawn in place of the document's values for one clip. */
export interface Ghost {
  clipId: string;
  in: number;
  out: number;
  trackId: string;
  /** The source window edges a trim implies; absent for a still, which has none. */
  sIn?: number;
  sOut?: number;
  fadeIn?: number;
  fadeOut?: number;
  /** A dragged volume key: its clip-relative frame and gain, and the frame it started at. */
  volT?: number;
  volV?: number;
  volFrom?: number;
}

export interface TransitionGhost {
  clipId: string;
  duration: number;
}

export function buildRows(timeline: Timeline | null, scale: { video: number; audio: number }): Row[] {
  if (!timeline) return [];
  const labels = trackLabels(timeline.tracks);
  let top = 0;
  return displayOrder(timeline.tracks).map((index) => {
    const track = timeline.tracks[index]!;
    const laneH = laneHeight(track, scale);
    const row: Row = { index, track, label: labels[index] ?? "", top, height: LABEL_H + laneH, laneH };
    top += row.height;
    return row;
  });
}

export const kindOf = (track: Track) => track.kind ?? "video";

/**
 * `next` with every row equal to one of `prev` (same track object, place and label) replaced by
 * it, so the lanes of tracks an edit did not touch skip rendering.
 */
export function keepRows(prev: Row[], next: Row[]): Row[] {
  const byTrack = new Map(prev.map((r) => [r.track, r]));
  const kept = next.map((r) => {
    const old = byTrack.get(r.track);
    return old && old.index === r.index && old.top === r.top && old.height === r.height && old.laneH === r.laneH && old.label === r.label ? old : r;
  });
  return kept.length === prev.length && kept.every((r, i) => r === prev[i]) ? prev : kept;
}
