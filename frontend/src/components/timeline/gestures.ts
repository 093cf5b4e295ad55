// A pointer gesture that always ends: release, pointer cancel, lost capture, a window blur and the
// panel's unmount all finish it, so the store is never left holding publications back.
export interface GestureHandlers {
  move(e: PointerEvent): void;
  /** committed: the pointer was released normally; false when the gesture was cut short. */
  end(e: PointerEvent | null, committed: boolean): void;
}

let active: { stop(): void } | null = null;

/** Starts following the pointer through the window; answers the function that cuts it short. */
export function followPointer(pointerId: number, handlers: GestureHandlers): () => void {
  active?.stop();
  let done = false;
  const finish = (e: PointerEvent | null, committed: boolean) => {
    if (done) return;
    done = true;
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", onUp);
    window.removeEventListener("pointercancel", onCancel);
    window.removeEventListener("blur", onBlur);
    if (active === entry) active = null;
    handlers.end(e, committed);
  };
  const onMove = (e: PointerEvent) => {
    if (e.pointerId === pointerId) handlers.move(e);
  };
  const onUp = (e: PointerEvent) => {
    if (e.pointerId === pointerId) finish(e, true);
  };
  const onCancel = (e: PointerEvent) => {
    if (e.pointerId === pointerId) finish(e, false);
  };
  const onBlur = () => finish(null, false);
  const entry = { stop: () => finish(null, false) };
  active = entry;
  window.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", onUp);
  window.addEventListener("pointercancel", onCancel);
  window.addEventListener("blur", onBlur);
  return entry.stop;
}

/** Cuts short whatever gesture runs (the panel's unmount). */
export function cancelGesture(): void {
  active?.stop();
}
