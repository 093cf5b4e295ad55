// The library item the source monitor shows (set by the file tree). The program monitor's
// playhead and play state live in the editor's playback store (store/playback).
import { create } from "zustand";

export interface LibrarySelectionState {
  selectedLibraryRef: string | null;
  selectLibraryRef(ref: string | null): void;
}

export const useLibrarySelection = create<LibrarySelectionState>()((set) => ({
  selectedLibraryRef: null,
  selectLibraryRef: (ref) => set({ selectedLibraryRef: ref }),
}));
