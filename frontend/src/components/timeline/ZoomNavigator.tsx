// The "Zoom" row below the lanes: a bar for the whole timeline with a thumb for the visible
// window. The thumb's body pans the viewport; a grip at either end zooms with the other end kept.
import { forwardRef, useCallback, useImperativeHandle, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { MAX_ZOOM, MIN_ZOOM } from "../../lib/timeline/geometry";
import { zoomPan, zoomResize, zoomThumb, type ZoomView } from "../../lib/timeline/zoombar";
import { editorView, useEditor } from "../../store/editor";
import { followPointer } from "./gestures";

export interface ZoomNavigatorHandle {
  /** Re-reads the viewport: after a scroll, a wheel turn, an auto-pan step or a zoom. */
  measure(): void;
}

export const ZoomNavigator = forwardRef<
  ZoomNavigatorHandle,
  { viewport: React.RefObject<HTMLDivElement | null>; totalSec: number }
>(function ZoomNavigator({ viewport, totalSec }, ref) {
  const bar = useRef<HTMLDivElement>(null);
  const [thumb, setThumb] = useState({ left: 0, width: 1 });
  const totalRef = useRef(totalSec);
  totalRef.current = totalSec;

  const view = useCallback((): ZoomView | null => {
    const vp = viewport.current;
    if (!vp) return null;
    return { scrollLeft: vp.scrollLeft, clientWidth: vp.clientWidth, zoom: useEditor.getState().zoom, totalSec: totalRef.current };
  }, [viewport]);

  const measure = useCallback(() => {
    const v = view();
    if (!v || v.clientWidth <= 0) return;
    const next = zoomThumb(v);
    setThumb((cur) => (Math.abs(cur.left - next.left) < 1e-4 && Math.abs(cur.width - next.width) < 1e-4 ? cur : next));
  }, [view]);
  useImperativeHandle(ref, () => ({ measure }), [measure]);

  const onDown = (e: ReactPointerEvent, part: "pan" | "l" | "r") => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const captured = view();
    const b = bar.current?.getBoundingClientRect();
    if (!captured || !b || b.width <= 0) return;
    const startLeft = zoomThumb(captured).left;
    const startX = e.clientX;
    followPointer(e.pointerId, {
      move: (ev) => {
        const vp = viewport.current;
        if (!vp) return;
        if (part === "pan") {
          vp.scrollLeft = zoomPan(captured, startLeft + (ev.clientX - startX) / b.width);
        } else {
          const next = zoomResize(captured, part, (ev.clientX - b.left) / b.width, MIN_ZOOM, MAX_ZOOM);
          editorView.setZoom(next.zoom);
          // The content is as wide as the new zoom makes it only after the next layout.
          requestAnimationFrame(() => {
            vp.scrollLeft = next.scrollLeft;
            measure();
          });
        }
        measure();
      },
      end: () => measure(),
    });
  };

  return (
    <div className="tl-zoombar-row">
      <span className="tl-zoombar-caption">Zoom</span>
      <div className="tl-zoombar" ref={bar}>
        <div
          className="tl-zoombar-thumb"
          role="scrollbar"
          aria-label="timeline zoom"
          aria-controls="timeline-viewport"
          aria-valuenow={Math.round(thumb.width * 100)}
          style={{ left: `${thumb.left * 100}%`, width: `${thumb.width * 100}%` }}
          onPointerDown={(e) => onDown(e, "pan")}
        >
          <span className="tl-zoombar-grip l" aria-label="zoom start" onPointerDown={(e) => onDown(e, "l")} />
          <span className="tl-zoombar-grip r" aria-label="zoom end" onPointerDown={(e) => onDown(e, "r")} />
        </div>
      </div>
    </div>
  );
});
