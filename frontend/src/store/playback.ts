// The playhead and the play state, kept apart from the editor store so that the monitors and the
// timeline can follow playback without re-reading the whole timeline mirror. The playhead is in
// project frames (fractional while playing) and lies in the range of what the program monitor
// plays: the live timeline (0 to its end; a single frame, 0, when nothing is on it) or the rendered
// file (0 to its measured length). Every door that moves it comes through here, and the range is
// applied again whenever the playhead, the end or the mode changes, so no door and no edit can
// leave it outside.
//
// Every gesture that sets the playhead or the play state (the slider, the ruler, the keys, a
// keyframe seek, the clock's end, a project change, play and pause) is an intent with a number of
// its own: the newest one says where the playhead is meant to be. The playback clock's steps are
// not intents (they follow the last one), and neither is the window's answer to a pause, which
// lands only when it answers the newest intent (landPause).
import { create } from "zustand";

/** What the program monitor plays: the live composite of the timeline, or the rendered file. */
export type MonitorMode = "live" | "rendered";

/** How long after an edit stopped playback a press of play is taken as the pause it was meant as. */
export const EDIT_STOP_GRACE_MS = 1000;

export interface PlaybackState {
  /** The playhead in project frames; from 0 to `endFrame`. */
  playheadFrame: number;
  /** The timeline's end (its duration in frames); 0 when it has no clips, null until one is loaded. */
  timelineEnd: number | null;
  /** The rendered file's measured length in frames; null until it is known. */
  renderedEnd: number | null;
  /** What the program monitor plays. */
  mode: MonitorMode;
  /** The end of the playhead's range for the mode; null (no bound) only while nothing is known. */
  endFrame: number | null;
  /** Whether the program monitor is playing. */
  playing: boolean;
  /** The number of the newest gesture that set the playhead or the play state. */
  intent: number;
  /** The number of the gesture that last played or paused. */
  playIntent: number;
  /** Playback stopped because an edit moved the end under it: the intent of that stop and when. */
  editStop: { intent: number; at: number } | null;
  /** The timeline's end changed (null: no timeline). */
  setTimelineEnd(frame: number | null): void;
  /** The monitor's mode or the rendered file's measured length changed. */
  setMonitor(mode: MonitorMode, renderedEnd: number | null): void;
  /** A gesture sets the playhead: a new intent. */
  setPlayheadFrame(frame: number): void;
  /** A gesture sends the playhead to the end of the range. */
  seekEnd(): void;
  /** Play or pause: a new intent. */
  setPlaying(playing: boolean): void;
  /** The playback clock's step: the playhead runs on within the intent that started it. */
  publishFrame(frame: number): void;
  /**
   * The window's answer to the pause made as intent `intent`: the playhead lands on `frame` when
   * no gesture came since and playback did not start again. Answers whether it landed.
   */
  landPause(intent: number, frame: number): boolean;
  /**
   * A press of play at `now` (ms) that comes just after an edit stopped playback, with no gesture
   * between: it was meant as a pause, which the edit already made. Answers whether it was that
   * one (and spends it).
   */
  takeEditStop(now: number): boolean;
}

type Range = Pick<PlaybackState, "timelineEnd" | "renderedEnd" | "mode">;

const frameCount = (frame: number | null): number | null => (frame !== null && Number.isFinite(frame) ? Math.max(0, frame) : null);

/** The end of the range the monitor plays in `r`'s mode; a render not yet measured is bounded like the timeline. */
export function rangeEnd(r: Range): number | null {
  return r.mode === "rendered" ? (r.renderedEnd ?? r.timelineEnd) : r.timelineEnd;
}

/** `frame` kept in the range: from 0 to `end` where there is one. */
export function frameIn(frame: number, end: number | null): number {
  const f = Number.isFinite(frame) ? Math.max(0, frame) : 0;
  return end === null ? f : Math.min(f, end);
}

export const usePlayback = create<PlaybackState>()((set, get) => {
  /** The range moved: the playhead is brought into it, and playback the edit ran past stops there. */
  const applyRange = (next: Range) => {
    const s = get();
    const endFrame = rangeEnd(next);
    const playheadFrame = frameIn(s.playheadFrame, endFrame);
    // Only the live timeline's end moves under a playing monitor by an edit; the rendered file
    // plays its own length.
    const cut = s.playing && next.mode === "live" && s.mode === "live" && endFrame !== null && s.playheadFrame > endFrame;
    if (!cut) {
      set({ ...next, endFrame, playheadFrame });
      return;
    }
    const intent = s.intent + 1;
    set({ ...next, endFrame, playheadFrame, playing: false, intent, playIntent: intent, editStop: { intent, at: performance.now() } });
  };
  return {
    playheadFrame: 0,
    timelineEnd: null,
    renderedEnd: null,
    mode: "live",
    endFrame: null,
    playing: false,
    intent: 0,
    playIntent: 0,
    editStop: null,
    setTimelineEnd: (frame) => {
      const s = get();
      applyRange({ timelineEnd: frameCount(frame), renderedEnd: s.renderedEnd, mode: s.mode });
    },
    setMonitor: (mode, renderedEnd) => {
      const measured = frameCount(renderedEnd);
      applyRange({ timelineEnd: get().timelineEnd, renderedEnd: measured !== null && measured > 0 ? measured : null, mode });
    },
    setPlayheadFrame: (frame) => set((s) => ({ playheadFrame: frameIn(frame, s.endFrame), intent: s.intent + 1 })),
    seekEnd: () => set((s) => ({ playheadFrame: frameIn(s.endFrame ?? s.playheadFrame, s.endFrame), intent: s.intent + 1 })),
    setPlaying: (playing) => set((s) => ({ playing, intent: s.intent + 1, playIntent: s.intent + 1 })),
    publishFrame: (frame) => set((s) => ({ playheadFrame: frameIn(frame, s.endFrame) })),
    landPause: (intent, frame) => {
      const s = get();
      if (s.playing || s.intent !== intent) return false;
      set({ playheadFrame: frameIn(frame, s.endFrame) });
      return true;
    },
    takeEditStop: (now) => {
      const s = get();
      const stop = s.editStop;
      if (!stop) return false;
      set({ editStop: null });
      return !s.playing && stop.intent === s.intent && now - stop.at >= 0 && now - stop.at <= EDIT_STOP_GRACE_MS;
    },
  };
});

/**
 * The playhead as a frame of the timeline, for what reads it as a place on the timeline (the
 * tools' context, a paste, a split, a mention, snapping): in Rendered mode it may lie past the
 * timeline's end, which no edit can use.
 */
export function timelinePlayhead(s: Pick<PlaybackState, "playheadFrame" | "timelineEnd"> = usePlayback.getState()): number {
  return Math.round(frameIn(s.playheadFrame, s.timelineEnd));
}
