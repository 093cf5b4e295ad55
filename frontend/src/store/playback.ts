// The playhead and the play state, kept apart from the editor store so that the monitors and the
// timeline can follow playback without re-reading the whole timeline mirror. The playhead is in
// project frames (fractional while playing), never below 0.
import { create } from "zustand";

export interface PlaybackState {
  /** The playhead in project frames; never below 0. */
  playheadFrame: number;
  /** Whether the program monitor is playing. */
  playing: boolean;
  setPlayheadFrame(frame: number): void;
  setPlaying(playing: boolean): void;
}

export const usePlayback = create<PlaybackState>()((set) => ({
  playheadFrame: 0,
  playing: false,
  setPlayheadFrame: (frame) =>
    set({ playheadFrame: Number.isFinite(frame) ? Math.max(0, frame) : 0 }),
  setPlaying: (playing) => set({ playing }),
}));
