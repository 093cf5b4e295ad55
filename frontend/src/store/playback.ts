// The playhead and the play state, kept apart from the editor store so that the monitors and the
// timeline can follow playback without re-reading the whole timeline mirror. The playhead is in
// project frames (fractional while playing), from 0 to the timeline's end: every door that moves it
// comes through here, so none can put it past either.
//
// Every gesture that sets the playhead or the play state (the slider, the ruler, the keys, a
// keyframe seek, the clock's end, a project change, play and pause) is an intent with a number of
// its own: the newest one says where the playhead is meant to be. The playback clock's steps are
// not intents (they follow the last one), and neither is the window's answer to a pause, which
// lands only when it answers the newest intent (landPause).
import { create } from "zustand";

export interface PlaybackState {
  /** The playhead in project frames; from 0 to `endFrame`. */
  playheadFrame: number;
  /** The timeline's end (its duration in frames); null while nothing is on it, which bounds nothing. */
  endFrame: number | null;
  /** Whether the program monitor is playing. */
  playing: boolean;
  /** The number of the newest gesture that set the playhead or the play state. */
  intent: number;
  /** The number of the gesture that last played or paused. */
  playIntent: number;
  /** The timeline's end changed: later moves of the playhead stop there. */
  setEndFrame(frame: number | null): void;
  /** A gesture sets the playhead: a new intent. */
  setPlayheadFrame(frame: number): void;
  /** Play or pause: a new intent. */
  setPlaying(playing: boolean): void;
  /** The playback clock's step: the playhead runs on within the intent that started it. */
  publishFrame(frame: number): void;
  /**
   * The window's answer to the pause made as intent `intent`: the playhead lands on `frame` when
   * no gesture came since and playback did not start again. Answers whether it landed.
   */
  landPause(intent: number, frame: number): boolean;
}

/** `frame` kept on the timeline: from 0 to its end where it has one. */
const frameOf = (frame: number, end: number | null) => {
  const f = Number.isFinite(frame) ? Math.max(0, frame) : 0;
  return end === null ? f : Math.min(f, end);
};

export const usePlayback = create<PlaybackState>()((set, get) => ({
  playheadFrame: 0,
  endFrame: null,
  playing: false,
  intent: 0,
  playIntent: 0,
  setEndFrame: (frame) => set({ endFrame: frame !== null && Number.isFinite(frame) && frame > 0 ? frame : null }),
  setPlayheadFrame: (frame) => set((s) => ({ playheadFrame: frameOf(frame, s.endFrame), intent: s.intent + 1 })),
  setPlaying: (playing) => set((s) => ({ playing, intent: s.intent + 1, playIntent: s.intent + 1 })),
  publishFrame: (frame) => set((s) => ({ playheadFrame: frameOf(frame, s.endFrame) })),
  landPause: (intent, frame) => {
    const s = get();
    if (s.playing || s.intent !== intent) return false;
    set({ playheadFrame: frameOf(frame, s.endFrame) });
    return true;
  },
}));
