// The zoom navigator below the timeline: a bar standing for the whole timeline (never less than
// the visible span), with a thumb for the visible window. Dragging the thumb pans; dragging either
// of its ends zooms with the other end's time kept.
export interface ZoomView {
  scrollLeft: number;
  clientWidth: number;
  /** Pixels per second. */
  zoom: number;
  totalSec: number;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, Number.isFinite(x) ? x : 0));

function fullSec(v: ZoomView): number {
  return Math.max(v.totalSec, v.clientWidth / v.zoom, 0.001);
}

/** The thumb's left edge and width as fractions of the bar. */
export function zoomThumb(v: ZoomView): { left: number; width: number } {
  const full = fullSec(v);
  return {
    left: clamp01(v.scrollLeft / v.zoom / full),
    width: Math.max(0.02, Math.min(1, v.clientWidth / v.zoom / full)),
  };
}

/** The scroll offset that puts the window's left edge at fraction f of the bar. */
export function zoomPan(v: ZoomView, f: number): number {
  return Math.max(0, clamp01(f) * fullSec(v) * v.zoom);
}

/** The zoom and scroll after dragging the thumb's left or right end to fraction f of the bar. */
export function zoomResize(
  v: ZoomView,
  edge: "l" | "r",
  f: number,
  minZoom: number,
  maxZoom: number,
): { zoom: number; scrollLeft: number } {
  let start = v.scrollLeft / v.zoom;
  let end = start + v.clientWidth / v.zoom;
  const at = clamp01(f) * fullSec(v);
  if (edge === "l") start = at;
  else end = at;
  // At least 50 ms stays visible, so crossing the grips never inverts the window.
  const duration = Math.max(0.05, end - start);
  const zoom = Math.min(maxZoom, Math.max(minZoom, v.clientWidth / duration));
  // For the left grip the right edge stays where it was, measured with the zoom actually applied.
  const newStart = edge === "r" ? start : end - v.clientWidth / zoom;
  return { zoom, scrollLeft: Math.max(0, newStart * zoom) };
}
