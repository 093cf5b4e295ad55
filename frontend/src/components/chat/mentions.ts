// Editor-context mentions: references to the playhead, a range, a clip, a gap or a library item
// that travel with a chat message. Integer frames are authoritative; timecodes are for reading.
import type { Mention } from "../../engine/chat";

export const RANGE_SEMANTICS = "startInclusiveEndExclusive" as const;

export interface MentionOption {
  key: string;
  label: string;
  group: Mention["kind"];
  mention: Mention;
}

export interface TimelineClipLike {
  id?: string;
  timeline_in?: number;
  timeline_out?: number;
  media_ref?: string;
  speed?: number;
}

export interface TimelineTrackLike {
  id: string;
  locked?: boolean;
  clips?: TimelineClipLike[];
}

export interface TimelineLike {
  canvas?: { fps?: number };
  tracks?: TimelineTrackLike[];
}

export interface MentionSource {
  timeline: TimelineLike | null;
  playheadFrame: number | null;
  selectedRange: { startFrame: number; endFrame: number } | null;
  selectedGap: { trackId: string; atFrame: number } | null;
  media: { ref: string; name: string; kind?: string }[];
}

const pad = (n: number) => String(n).padStart(2, "0");

export function formatTimecode(frame: number, fps: number): string {
  const f = Math.max(0, Math.round(frame));
  const r = Math.max(1, Math.round(fps));
  const ff = f % r;
  const secs = Math.floor(f / r);
  return `${pad(Math.floor(secs / 3600))}:${pad(Math.floor(secs / 60) % 60)}:${pad(secs % 60)}:${pad(ff)}`;
}

export function buildPlayheadMention(frame: number, fps: number): Mention {
  const f = Math.max(0, Math.round(frame));
  return { kind: "playhead", frame: f, fps, timecode: formatTimecode(f, fps) };
}

export function buildRangeMention(a: number, b: number, fps: number): Mention {
  const start = Math.max(0, Math.round(Math.min(a, b)));
  const end = Math.max(start, Math.round(Math.max(a, b)));
  return {
    kind: "range",
    startFrame: start,
    endFrame: end,
    durationFrames: end - start,
    fps,
    startTimecode: formatTimecode(start, fps),
    endTimecode: formatTimecode(end, fps),
    durationTimecode: formatTimecode(end - start, fps),
    semantics: RANGE_SEMANTICS,
  };
}

export function buildClipMention(clip: TimelineClipLike, trackId?: string): Mention {
  const m: Mention = {
    kind: "clip",
    clipId: String(clip.id ?? ""),
    startFrame: typeof clip.timeline_in === "number" ? clip.timeline_in : 0,
    endFrame: typeof clip.timeline_out === "number" ? clip.timeline_out : 0,
  };
  if (trackId) m.trackId = trackId;
  if (typeof clip.media_ref === "string" && clip.media_ref !== "") m.source = clip.media_ref;
  if (typeof clip.speed === "number" && clip.speed !== 1) m.speed = clip.speed;
  return m;
}

export function buildMediaMention(ref: string, name?: string, mediaKind?: string): Mention {
  const m: Mention = { kind: "media", ref };
  if (name) m.name = name;
  if (mediaKind) m.mediaKind = mediaKind;
  return m;
}

export function buildGapMention(trackId: string, gap: { start: number; end: number }, fps: number): Mention {
  const start = Math.max(0, Math.round(Math.min(gap.start, gap.end)));
  const end = Math.max(start, Math.round(Math.max(gap.start, gap.end)));
  return {
    kind: "gap",
    trackId,
    startFrame: start,
    endFrame: end,
    durationFrames: end - start,
    fps,
    startTimecode: formatTimecode(start, fps),
    endTimecode: formatTimecode(end, fps),
    semantics: RANGE_SEMANTICS,
  };
}

export function mentionLabel(m: Mention): string {
  switch (m.kind) {
    case "playhead":
      return `playhead ${m.timecode}`;
    case "range":
      return `range ${m.startTimecode}–${m.endTimecode}`;
    case "clip":
      return `clip ${m.clipId}`;
    case "media":
      return m.name || m.ref;
    case "gap":
      return `gap ${m.trackId} ${m.startTimecode}–${m.endTimecode}`;
  }
}

export function mentionKey(m: Mention): string {
  switch (m.kind) {
    case "playhead":
      return `playhead:${m.frame}`;
    case "range":
      return `range:${m.startFrame}-${m.endFrame}`;
    case "clip":
      return `clip:${m.clipId}`;
    case "media":
      return `media:${m.ref}`;
    case "gap":
      return `gap:${m.trackId}:${m.startFrame}-${m.endFrame}`;
  }
}

const AT_QUERY = /(^|\s)@([A-Za-z0-9_-]*)$/;

/** The query of a trailing at-sign token, or null. */
export function detectAtQuery(text: string): string | null {
  const m = AT_QUERY.exec(text);
  return m ? (m[2] ?? "") : null;
}

/** Removes the trailing at-sign token, keeping the white space before it. */
export function stripAtQuery(text: string): string {
  const m = AT_QUERY.exec(text);
  if (!m) return text;
  return text.slice(0, m.index + (m[1] ?? "").length);
}

function canvasFps(t: TimelineLike | null): number {
  const fps = t?.canvas?.fps;
  return typeof fps === "number" && fps > 0 ? fps : 30;
}

/** The empty spaces before and between a track's clips (never after the last). */
export function gapsOn(track: TimelineTrackLike): { start: number; end: number }[] {
  const spans = (track.clips ?? [])
    .map((c) => ({ start: c.timeline_in ?? 0, end: c.timeline_out ?? 0 }))
    .sort((a, b) => a.start - b.start);
  const gaps: { start: number; end: number }[] = [];
  let cursor = 0;
  for (const s of spans) {
    if (s.start > cursor) gaps.push({ start: cursor, end: s.start });
    cursor = Math.max(cursor, s.end);
  }
  return gaps;
}

export function buildMentionOptions(src: MentionSource, query: string): MentionOption[] {
  const fps = canvasFps(src.timeline);
  const out: MentionOption[] = [];
  const push = (m: Mention) => out.push({ key: mentionKey(m), label: mentionLabel(m), group: m.kind, mention: m });
  if (src.playheadFrame !== null && src.timeline) push(buildPlayheadMention(src.playheadFrame, fps));
  if (src.selectedRange) push(buildRangeMention(src.selectedRange.startFrame, src.selectedRange.endFrame, fps));
  const tracks = src.timeline?.tracks ?? [];
  if (src.selectedGap) {
    const track = tracks.find((t) => t.id === src.selectedGap?.trackId);
    const at = src.selectedGap.atFrame;
    const gap = track && !track.locked ? gapsOn(track).find((g) => at >= g.start && at < g.end) : undefined;
    if (track && gap) push(buildGapMention(track.id, gap, fps));
  }
  for (const track of tracks) {
    if (track.locked) continue;
    for (const gap of gapsOn(track)) {
      const m = buildGapMention(track.id, gap, fps);
      if (!out.some((o) => o.key === mentionKey(m))) push(m);
    }
  }
  for (const track of tracks) {
    for (const clip of track.clips ?? []) if (clip.id) push(buildClipMention(clip, track.id));
  }
  for (const item of src.media) push(buildMediaMention(item.ref, item.name, item.kind));
  const q = query.trim().toLowerCase();
  const kept = q ? out.filter((o) => o.label.toLowerCase().includes(q) || o.key.toLowerCase().includes(q)) : out;
  return kept.slice(0, 20);
}
