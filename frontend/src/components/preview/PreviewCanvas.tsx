// The live composite of the timeline: a canvas whose drawing surface belongs to the preview worker
// and has the project's canvas size, except during playback, when it is drawn at the size it is
// displayed at; the element's displayed size sets the zoom. Children are laid exactly over the
// picture.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPreviewClient, type PreviewClient } from "../../preview/previewClient";
import { previewFonts, saveThumbnail } from "../../preview/engineApi";
import { setAssetDims } from "../../preview/assetDims";
import { canvasRectInView } from "../../preview/stageGeometry";
import { FirstFrameWatch } from "../../preview/firstFrame";
import { DEFAULT_CANVAS, type RenderPlan, type SourceColour } from "../../preview/plan";
import { hostSoftwareGl, inHostWindow } from "../../platform";
import { engineUrl } from "../../engine/client";
import "./preview.css";

export type Zoom = "fit" | number;

/** The thumbnail follows the settled state: this long after the last change. */
export const THUMBNAIL_DELAY_MS = 2000;
const THUMBNAIL_EDGE = 480;

/**
 * Arms the thumbnail timer for one settled state: when `wanted` (a project to keep it for and a
 * timeline with at least one track, clips or none: an emptied project's picture is its empty
 * stage), `capture` runs after `delayMs` and its bytes, if any, go to `save`. The capture answers
 * once the picture is whole, or with nothing, which writes nothing: a good thumbnail is never
 * replaced by a picture still missing its layers. Every failure is ignored. Returns the disarm; a
 * newer state disarms the older one, so only the last is written.
 */
export function armThumbnail(
  wanted: boolean,
  capture: () => Promise<Uint8Array | null | undefined>,
  save: (bytes: Uint8Array) => Promise<unknown>,
  delayMs = THUMBNAIL_DELAY_MS,
): () => void {
  if (!wanted) return () => undefined;
  const timer = setTimeout(() => {
    void (async () => {
      const bytes = await capture().catch(() => null);
      if (bytes) await save(bytes).catch(() => false);
    })();
  }, delayMs);
  return () => clearTimeout(timer);
}

/**
 * Whether the thumbnail is to be taken of `plan` now: a project and tracks to keep it for, paused
 * (the window draws no playing picture the capture can read, and a capture waiting through
 * playback would give up; an edit made while playing is taken at the pause), and not taken of
 * this very plan already.
 */
export function thumbnailDue(s: { projectId: string | null; plan: RenderPlan | null; hasTracks: boolean; playing: boolean; taken: RenderPlan | null }): boolean {
  return !!s.projectId && !!s.plan && s.hasTracks && !s.playing && s.plan !== s.taken;
}

/** Float noise in layout positions stays well under this; their own unit is 1/64 pixel. */
const LAYOUT_NOISE = 1 / 1024;

/**
 * The whole page pixels that cover a fractional box: its edges rounded outward, each on its own
 * side. The window's surface lies on whole page pixels; a box rounded to the nearest pixel at its
 * origin and, separately, in its size can end a column short of what the page paints as the box,
 * and that column then shows the page instead of the picture. What the surface covers beyond the
 * box is the page's own drawing, which the window paints over its pictures.
 */
export function coverBox(r: { x: number; y: number; w: number; h: number }): { x: number; y: number; w: number; h: number } {
  const x = Math.floor(r.x + LAYOUT_NOISE);
  const y = Math.floor(r.y + LAYOUT_NOISE);
  const right = Math.ceil(r.x + r.w - LAYOUT_NOISE);
  const bottom = Math.ceil(r.y + r.h - LAYOUT_NOISE);
  return { x, y, w: Math.max(0, right - x), h: Math.max(0, bottom - y) };
}

export interface PreviewCanvasProps {
  /** The project whose thumbnail this picture keeps; none keeps no thumbnail. */
  projectId?: string | null;
  plan: RenderPlan | null;
  /** The timeline has at least one track (the project thumbnail is kept only then). */
  hasTracks: boolean;
  urls: Record<string, string>;
  /** How each video's file is coded (the payload's `colours`). */
  colours?: Record<string, SourceColour>;
  time?: number;
  /** The number of the newest gesture on the playhead (usePlayback's intent), and of the one that set `playing`. */
  intent?: number;
  playIntent?: number;
  zoom?: Zoom;
  /** Playback is running: the picture may be drawn at its displayed size. */
  playing?: boolean;
  onStalled?: (stalled: boolean) => void;
  /** In the editor's window, after the pause made as intent `intent`: the time of the picture the window left on screen. */
  onPausedAt?: (time: number, intent: number) => void;
  children?: ReactNode;
}

export function PreviewCanvas({ projectId = null, plan, hasTracks, urls, colours, time = 0, intent = 0, playIntent = 0, zoom = "fit", playing = false, onStalled, onPausedAt, children }: PreviewCanvasProps) {
  const viewRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const clientRef = useRef<PreviewClient | null>(null);
  const stalledRef = useRef(onStalled);
  stalledRef.current = onStalled;
  const pausedAtRef = useRef(onPausedAt);
  pausedAtRef.current = onPausedAt;
  const [error, setError] = useState<string | null>(null);
  const [view, setView] = useState({ w: 0, h: 0 });
  const [loading, setLoading] = useState(false);
  const watchRef = useRef<FirstFrameWatch | null>(null);
  watchRef.current ??= new FirstFrameWatch(setLoading);

  // The canvas element is made here rather than by React: its surface can be handed to the worker
  // only once, so a remount must start from a fresh element.
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const canvas = document.createElement("canvas");
    canvas.className = "preview-canvas";
    canvas.setAttribute("aria-label", "program picture");
    host.appendChild(canvas);
    try {
      clientRef.current = createPreviewClient(canvas, {
        fonts: previewFonts,
        onError: (m) => setError(m),
        onStalled: (s) => stalledRef.current?.(s),
        onDims: (source, w, h) => setAssetDims(source, { w, h }),
        // Written straight to the element (tests and the benchmark read it): a React render per
        // drawn frame would cost the page more than the drawing.
        onRendered: (t, complete, blank) => {
          // Whether every layer had its own picture for that moment, set before the time so that
          // an observer of the time reads both.
          boxRef.current?.setAttribute("data-drawn-complete", String(complete));
          boxRef.current?.setAttribute("data-drawn-time", t.toFixed(4));
          // A layer that cannot be decoded there is not loading: the hint goes.
          watchRef.current?.drawn(t, complete || blank);
        },
        // While the window's pictures lie over the canvas the box shows the key colour they are
        // painted through, so that the overlay, a menu or a notice over the box stays on top.
        onSurface: (covering) => {
          if (covering) boxRef.current?.setAttribute("data-surface", "window");
          else boxRef.current?.removeAttribute("data-surface");
        },
        onPausedAt: (t, i) => pausedAtRef.current?.(t, i),
      });
    } catch (e) {
      setError(String(e));
    }
    return () => {
      clientRef.current?.dispose();
      clientRef.current = null;
      watchRef.current?.stop();
      canvas.remove();
    };
  }, []);

  // A new plan, or a new moment while paused, is a picture to wait for; the same moment sent
  // again draws nothing new, so it is not.
  const asked = useRef<{ plan: RenderPlan | null; time: number } | null>(null);
  useEffect(() => {
    clientRef.current?.render(plan, urls, time, colours, intent);
    const before = asked.current;
    asked.current = { plan, time };
    if (!plan || !clientRef.current) return;
    if (playing) watchRef.current?.stop();
    else if (!before || before.plan !== plan || before.time !== time) watchRef.current?.want(time);
  }, [plan, urls, colours, time, intent, playing]);

  // Every failure is ignored: the thumbnail is simply not written, and is taken again at the next
  // pause.
  const thumbnailOf = useRef<RenderPlan | null>(null);
  useEffect(
    () =>
      armThumbnail(
        thumbnailDue({ projectId, plan, hasTracks, playing, taken: thumbnailOf.current }),
        async () => clientRef.current?.capture(THUMBNAIL_EDGE),
        async (bytes) => {
          const saved = await saveThumbnail(projectId!, bytes);
          thumbnailOf.current = plan;
          return saved;
        },
      ),
    [projectId, plan, hasTracks, playing],
  );

  useLayoutEffect(() => {
    const el = viewRef.current;
    if (!el) return;
    const measure = () => setView({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const cw = plan?.canvas.w && plan.canvas.w > 0 ? plan.canvas.w : DEFAULT_CANVAS.w;
  const ch = plan?.canvas.h && plan.canvas.h > 0 ? plan.canvas.h : DEFAULT_CANVAS.h;
  let box: { x: number; y: number; w: number; h: number };
  if (zoom === "fit") box = canvasRectInView(view.w, view.h, cw, ch);
  else {
    const w = cw * zoom;
    const h = ch * zoom;
    box = { x: Math.max(0, (view.w - w) / 2), y: Math.max(0, (view.h - h) / 2), w, h };
  }

  // In the editor's window the pictures fill the surface over the box (coverBox), which can
  // be a pixel wider and taller than the box itself.
  const [covered, setCovered] = useState<{ w: number; h: number } | null>(null);
  const dpr = typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1;
  const shownW = Math.round((covered?.w ?? box.w) * dpr);
  const shownH = Math.round((covered?.h ?? box.h) * dpr);
  useEffect(() => {
    clientRef.current?.view(shownW, shownH, playing, playIntent);
  }, [shownW, shownH, playing, playIntent]);

  // In the editor's window the playback pictures are painted by the window over this box (see
  // preview/hostMonitor): it learns where the box is in the page whenever that may have changed.
  // A picture larger than the view (a zoom past fit) scrolls and is clipped by the page: then it
  // stays on the canvas. What the page draws over the box is painted over the window's pictures.
  useLayoutEffect(() => {
    const el = boxRef.current;
    const viewEl = viewRef.current;
    if (!el || !viewEl || !inHostWindow()) return;
    const tell = () => {
      const r = el.getBoundingClientRect();
      const v = viewEl.getBoundingClientRect();
      const inside = r.left >= v.left - 1 && r.top >= v.top - 1 && r.right <= v.right + 1 && r.bottom <= v.bottom + 1;
      const cover = coverBox({ x: r.left, y: r.top, w: r.width, h: r.height });
      setCovered((c) => (inside && (c?.w !== cover.w || c?.h !== cover.h) ? { w: cover.w, h: cover.h } : inside ? c : null));
      clientRef.current?.host(inside ? engineUrl() : null, cover, hostSoftwareGl(), projectId);
    };
    tell();
    window.addEventListener("resize", tell);
    return () => window.removeEventListener("resize", tell);
  }, [box.x, box.y, box.w, box.h, view.w, view.h, playing, projectId]);

  return (
    <div className="preview-view" ref={viewRef} data-zoom={zoom === "fit" ? "fit" : String(zoom)}>
      <div ref={boxRef} className="preview-box" style={{ left: box.x, top: box.y, width: box.w, height: box.h }} data-drawn-time="">
        <div className="preview-host" ref={hostRef} />
        <div className="preview-overlay">{children}</div>
        {loading && !error && (
          <div className="preview-loading" role="status">
            Loading preview…
          </div>
        )}
      </div>
      {error && <div className="preview-error">Preview unavailable: {error}</div>}
    </div>
  );
}
