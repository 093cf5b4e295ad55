// The playhead and play state the monitors drive. A minimal store of its own until the editor's
// playback store is available; everything in the preview reaches it through this one module.
import { create } from "zustand";

export interface PlaybackState {
  playhead: number;
  playing: boolean;
  setPlayhead(seconds: number): void;
  setPlaying(playing: boolean): void;
  /** The library item the source monitor shows (set by the file tree). */
  selectedLibraryRef: string | null;
  selectLibraryRef(ref: string | null): void;
}

export const usePlayback = create<PlaybackState>()((set) => ({
  playhead: 0,
  playing: false,
  setPlayhead: (seconds) => set({ playhead: Number.isFinite(seconds) && seconds > 0 ? seconds : 0 }),
  setPlaying: (playing) => set({ playing }),
  selectedLibraryRef: null,
  selectLibraryRef: (ref) => set({ selectedLibraryRef: ref }),
}));
