// The transient one-line message at the bottom centre of the window.
import { create } from "zustand";

interface ToastState {
  text: string | null;
}

export const useToast = create<ToastState>()(() => ({ text: null }));

let timer: ReturnType<typeof setTimeout> | null = null;

/** Shows `text`; with `ms` it clears itself after that long (unless replaced meanwhile). */
export function showToast(text: string, ms?: number): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  useToast.setState({ text });
  if (ms !== undefined) {
    timer = setTimeout(() => {
      timer = null;
      useToast.setState({ text: null });
    }, ms);
  }
}

export function clearToast(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  useToast.setState({ text: null });
}
