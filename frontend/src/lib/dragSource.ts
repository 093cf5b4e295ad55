// In-app dragging (a library item onto the timeline) on pointer events. The host's native drop
// handler takes over the page's own HTML drag-and-drop as well, so in-app drags cannot use it.
// A press becomes a drag only after the pointer travels 5 pixels, so a click still selects.

export interface DragPayload {
  /** The library reference of the dragged item: an id or a project-relative path. */
  ref: string;
  name: string;
}

export interface DragPoint {
  payload: DragPayload;
  x: number;
  y: number;
}

export type DropHandler = (element: Element | null, x: number, y: number) => void;

/** Travel (on either axis) that turns a press into a drag. */
export const ARM_DISTANCE_PX = 5;
const GHOST_OFFSET_PX = 12;

let active: DragPayload | null = null;
const changeListeners = new Set<(payload: DragPayload | null) => void>();
const pointListeners = new Set<(point: DragPoint | null) => void>();

export function activeDrag(): DragPayload | null {
  return active;
}

export function onDragChange(listener: (payload: DragPayload | null) => void): () => void {
  changeListeners.add(listener);
  return () => {
    changeListeners.delete(listener);
  };
}

export function onDragPoint(listener: (point: DragPoint | null) => void): () => void {
  pointListeners.add(listener);
  return () => {
    pointListeners.delete(listener);
  };
}

function tellChange(payload: DragPayload | null): void {
  for (const l of [...changeListeners]) l(payload);
}

function tellPoint(point: DragPoint | null): void {
  for (const l of [...pointListeners]) l(point);
}

function makeGhost(label: string): HTMLElement {
  const ghost = document.createElement("div");
  ghost.className = "drag-ghost";
  ghost.textContent = label;
  // Never hit-testable: the element under the cursor must be the drop zone, not the label.
  Object.assign(ghost.style, {
    position: "fixed",
    zIndex: "9999",
    pointerEvents: "none",
    padding: "2px 6px",
    borderRadius: "4px",
    background: "rgba(23,23,23,.95)",
    border: "1px solid #444",
    color: "#e5e5e5",
    fontSize: "11px",
    maxWidth: "220px",
    whiteSpace: "nowrap",
    overflow: "hidden",
    textOverflow: "ellipsis",
    left: "0px",
    top: "0px",
  });
  document.body.appendChild(ghost);
  return ghost;
}

/** Starts a potential drag from a pointer press; the drop handler runs only for an armed drag. */
export function beginDrag(
  down: { clientX: number; clientY: number; button: number },
  payload: DragPayload,
  onDrop: DropHandler,
): void {
  if (down.button !== 0) return;
  const startX = down.clientX;
  const startY = down.clientY;
  let armed = false;
  let ghost: HTMLElement | null = null;

  const stopListening = () => {
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", onUp);
    window.removeEventListener("pointercancel", onCancel);
  };
  // A pointer drag over the page would otherwise select the text it passes (panel titles,
  // labels): none is selectable while a drag runs, and nothing it selected stays selected.
  const previousUserSelect = document.body.style.userSelect;
  const tearDown = () => {
    document.body.style.userSelect = previousUserSelect;
    window.getSelection?.()?.removeAllRanges();
    ghost?.remove();
    ghost = null;
    active = null;
    tellChange(null);
    tellPoint(null);
  };
  const onMove = (e: PointerEvent) => {
    if (!armed) {
      if (Math.abs(e.clientX - startX) < ARM_DISTANCE_PX && Math.abs(e.clientY - startY) < ARM_DISTANCE_PX) return;
      armed = true;
      document.body.style.userSelect = "none";
      window.getSelection?.()?.removeAllRanges();
      active = payload;
      ghost = makeGhost(payload.name);
      tellChange(payload);
    }
    if (ghost) {
      ghost.style.left = `${e.clientX + GHOST_OFFSET_PX}px`;
      ghost.style.top = `${e.clientY + GHOST_OFFSET_PX}px`;
    }
    tellPoint({ payload, x: e.clientX, y: e.clientY });
  };
  const onUp = (e: PointerEvent) => {
    stopListening();
    if (!armed) return;
    const element = document.elementFromPoint(e.clientX, e.clientY);
    tearDown();
    onDrop(element, e.clientX, e.clientY);
  };
  const onCancel = () => {
    stopListening();
    if (armed) tearDown();
  };
  window.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", onUp);
  window.addEventListener("pointercancel", onCancel);
}

/** The library's drop: a release over a track lane hands the lane a `tavro:clip-drop`. */
export function dropOnTrack(payload: DragPayload): DropHandler {
  return (element, x, y) => {
    const lane = element?.closest('[data-tavro-drop="track"]');
    if (!lane) return;
    lane.dispatchEvent(new CustomEvent("tavro:clip-drop", { bubbles: false, detail: { ref: payload.ref, x, y } }));
  };
}
