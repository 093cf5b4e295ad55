// The timeline lanes as drop zones: a library item dragged onto a lane, and files dropped from the
// operating system onto one (or, in a browser, through the page's own drag and drop). While something is dragged over a lane it shows a ring and a ghost
// at the landing frame; a drop places the media there, several files end to end in one undo entry.
import { useEffect, type RefObject } from "react";
import { runTool } from "../../engine/library";
import { activeDrag, onDragPoint } from "../../lib/dragSource";
import { onOsDragOver, onOsDrop } from "../../lib/osDrop";
import { frameToX, snapFrame, snapTargets, SNAP_PX, xToFrame } from "../../lib/timeline/geometry";
import { fpsOf, type Timeline } from "../../lib/timeline/types";
import { importPaths, kindOf, mediaOnly, uploadFiles } from "../../lib/upload";
import { webOwnsFileDrops } from "../../lib/osDrop";
import { useEditor } from "../../store/editor";
import { useEditorMedia } from "../../store/editorMedia";
import { timelinePlayhead } from "../../store/playback";
import { useProjectNotice } from "../../store/projectNotice";
import { messageOf } from "../../lib/errors";
import { own } from "../../lib/own";

const TRACK_ZONE = '[data-tavro-drop="track"]';
/** A dropped file's length is known only after its probe; the ghost shows three seconds. */
const GHOST_SECONDS = 3;
const STILL_SECONDS = 5;

/** Where a drop at `clientX` lands, the same for the ghost and the commit. */
export function landingFrame(
  contentX: number,
  view: { timeline: Timeline | null; zoom: number; snapping: boolean; playheadFrame: number },
): number {
  const fps = fpsOf(view.timeline);
  const raw = Math.max(0, xToFrame(contentX, fps, view.zoom));
  if (!view.snapping || !view.timeline) return raw;
  const targets = snapTargets(view.timeline, { playheadFrame: view.playheadFrame });
  return Math.max(0, snapFrame(raw, targets, fps, view.zoom, SNAP_PX));
}

/**
 * A new clip's length in frames: a still image is shown for five seconds whatever its container
 * reports (a JPEG's reads as one frame); anything else for its probed seconds, five when unknown.
 */
export function durationFrames(seconds: unknown, fps: number, still = false): number {
  if (!still && typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0) {
    return Math.max(1, Math.round(seconds * fps));
  }
  return Math.round(STILL_SECONDS * fps);
}

export interface PlacementEntry {
  media_ref: string;
  track_id: string;
  timeline_in: number;
  timeline_out: number;
}

/** Entries that put the sources end to end from `atFrame`. */
export function endToEnd(refs: string[], lengths: number[], trackId: string, atFrame: number): PlacementEntry[] {
  let cursor = Math.max(0, Math.round(atFrame));
  return refs.map((ref, i) => {
    const entry = { media_ref: ref, track_id: trackId, timeline_in: cursor, timeline_out: cursor + lengths[i]! };
    cursor = entry.timeline_out;
    return entry;
  });
}

/** A source's length in frames; a name the library knows as an image is a still without a probe. */
async function probeFrames(projectId: string, ref: string, name: string, fps: number): Promise<number> {
  if (kindOf(name) === "image") return durationFrames(null, fps, true);
  try {
    const probe = await runTool<{ ok?: boolean; path?: unknown; duration_s?: unknown }>(projectId, "probe_media", {
      media_ref: ref,
    });
    if (!probe?.ok) return durationFrames(null, fps);
    const still = typeof probe.path === "string" && kindOf(probe.path) === "image";
    return durationFrames(probe.duration_s, fps, still);
  } catch {
    return durationFrames(null, fps);
  }
}

/**
 * Places library media on a track from `atFrame`, end to end: every length is known first (the
 * probes run side by side), then one `add_clips` run commits them all, so a drop of five files is
 * one undo entry. `names` are the files' names where the caller knows them.
 */
export async function addClips(
  projectId: string,
  refs: string[],
  trackId: string,
  atFrame: number,
  names: readonly string[] = [],
): Promise<boolean> {
  if (refs.length === 0) return false;
  const fps = fpsOf(useEditor.getState().timeline);
  const known = useEditorMedia.getState().names;
  const lengths = await Promise.all(refs.map((ref, i) => probeFrames(projectId, ref, names[i] ?? own(known, ref) ?? ref, fps)));
  const what = refs.length === 1 ? "that file" : `those ${refs.length} files`;
  try {
    const result = await runTool<{ ok?: boolean; error?: string }>(projectId, "add_clips", {
      entries: endToEnd(refs, lengths, trackId, atFrame),
    });
    if (result?.ok) return true;
    useProjectNotice.getState().notify(`Couldn't add ${what} to the timeline: ${result?.error ?? "unknown error"}`);
  } catch (error) {
    useProjectNotice
      .getState()
      .notify(`Couldn't add ${what} to the timeline: ${messageOf(error)}`);
  }
  return false;
}

// --- hover feedback ------------------------------------------------------------------------------

/** A ring over the target lane and a dashed ghost at the landing frame, drawn above the page. */
class DropFeedback {
  private ring: HTMLElement | null = null;
  private ghost: HTMLElement | null = null;

  show(lane: Element, frameX: number, widthPx: number): void {
    const rect = lane.getBoundingClientRect();
    if (!this.ring) this.ring = this.make("tl-drop-ring");
    if (!this.ghost) this.ghost = this.make("tl-drop-ghost");
    Object.assign(this.ring.style, {
      left: `${rect.left}px`,
      top: `${rect.top}px`,
      width: `${rect.width}px`,
      height: `${rect.height}px`,
    });
    Object.assign(this.ghost.style, {
      left: `${rect.left + frameX}px`,
      top: `${rect.top}px`,
      width: `${Math.max(2, widthPx)}px`,
      height: `${rect.height}px`,
    });
  }

  clear(): void {
    this.ring?.remove();
    this.ghost?.remove();
    this.ring = null;
    this.ghost = null;
  }

  private make(className: string): HTMLElement {
    const el = document.createElement("div");
    el.className = className;
    el.setAttribute("aria-hidden", "true");
    Object.assign(el.style, { position: "fixed", pointerEvents: "none", zIndex: "50", boxSizing: "border-box" });
    if (className === "tl-drop-ring") {
      Object.assign(el.style, { outline: "2px solid #5b8cff", outlineOffset: "-2px", borderRadius: "3px" });
    } else {
      Object.assign(el.style, {
        border: "1px dashed #7aa2ff",
        borderLeft: "2px solid #7aa2ff",
        boxShadow: "-2px 0 8px rgba(122,162,255,.6)",
        background: "rgba(91,140,255,.14)",
      });
      // The diamond at the top of the landing edge marks the exact frame.
      const marker = document.createElement("div");
      marker.className = "tl-drop-marker";
      Object.assign(marker.style, {
        position: "absolute",
        left: "-5px",
        top: "-4px",
        width: "8px",
        height: "8px",
        background: "#7aa2ff",
        transform: "rotate(45deg)",
        boxShadow: "0 0 4px rgba(122,162,255,.8)",
      });
      el.appendChild(marker);
    }
    document.body.appendChild(el);
    return el;
  }
}

function laneAt(x: number, y: number): Element | null {
  return document.elementFromPoint(x, y)?.closest(TRACK_ZONE) ?? null;
}

function viewNow() {
  const s = useEditor.getState();
  return {
    timeline: s.timeline,
    zoom: s.zoom,
    snapping: s.snapping,
    playheadFrame: timelinePlayhead(),
  };
}

/**
 * Makes every `data-tavro-drop="track"` element under `lanes` a drop zone (its `data-track-id`
 * names the track): library drags arrive as `tavro:clip-drop` on the lane, native file drops
 * through the host's drop router.
 */
export function useLaneDrops(lanes: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const feedback = new DropFeedback();
    const frameAt = (clientX: number) => {
      const left = lanes.current?.getBoundingClientRect().left ?? 0;
      return landingFrame(clientX - left, viewNow());
    };
    const hover = (x: number, y: number) => {
      const lane = laneAt(x, y);
      if (!lane || !lanes.current?.contains(lane)) {
        feedback.clear();
        return;
      }
      const view = viewNow();
      const fps = fpsOf(view.timeline);
      feedback.show(lane, frameToX(frameAt(x), fps, view.zoom), frameToX(Math.round(fps * GHOST_SECONDS), fps, view.zoom));
    };
    const trackOf = (lane: Element | null) => lane?.getAttribute("data-track-id") ?? "";

    // Library items: the drop event does not bubble, so it is caught on the way down (the lanes
    // may mount after this hook runs, while the timeline loads).
    const onClipDrop = (e: Event) => {
      const detail = (e as CustomEvent<{ ref?: string; x?: number; y?: number }>).detail;
      const lane = (e.target as Element | null)?.closest?.(TRACK_ZONE) ?? null;
      if (!lane || !lanes.current?.contains(lane)) return;
      feedback.clear();
      const projectId = useEditor.getState().projectId;
      if (!projectId || !detail?.ref || typeof detail.x !== "number") return;
      void addClips(projectId, [detail.ref], trackOf(lane), frameAt(detail.x));
    };
    window.addEventListener("tavro:clip-drop", onClipDrop, true);

    const offPoint = onDragPoint((point) => (point ? hover(point.x, point.y) : feedback.clear()));
    const offOver = onOsDragOver((over) => {
      if (over && over.target === "track" && !activeDrag()) hover(over.x, over.y);
      else feedback.clear();
    });
    // Files from the operating system: linked in place, then placed by library id (a linked
    // file's absolute path is not a valid reference). Only media is taken.
    const offDrop = onOsDrop("track", (drop) => {
      feedback.clear();
      const projectId = useEditor.getState().projectId;
      const paths = mediaOnly(drop.paths);
      if (!projectId || paths.length === 0 || !drop.element || !lanes.current?.contains(drop.element)) return;
      const trackId = trackOf(drop.element);
      const at = frameAt(drop.x);
      void (async () => {
        const linked = await importPaths(projectId, paths);
        if (linked.length > 0) await addClips(projectId, linked.map((u) => u.id), trackId, at, linked.map((u) => u.name));
      })();
    });

    // In a browser the page's own drop brings the files: copied in, then placed at the frame under
    // the pointer (no snapping: nothing showed where a snap would land). Heard on the window, as
    // the lanes may mount later.
    const webLane = (e: DragEvent): Element | null => {
      if (!e.dataTransfer?.types.includes("Files")) return null;
      const lane = (e.target as Element | null)?.closest?.(TRACK_ZONE) ?? null;
      return lane && lanes.current?.contains(lane) ? lane : null;
    };
    const onWebOver = (e: DragEvent) => {
      if (!webLane(e)) return;
      e.preventDefault();
      hover(e.clientX, e.clientY);
    };
    const onWebLeave = (e: DragEvent) => {
      if (!lanes.current?.contains(e.relatedTarget as Node | null)) feedback.clear();
    };
    const onWebDrop = (e: DragEvent) => {
      const lane = webLane(e);
      if (!lane) return;
      e.preventDefault();
      feedback.clear();
      const projectId = useEditor.getState().projectId;
      const files = mediaOnly(Array.from(e.dataTransfer?.files ?? []));
      if (!projectId || files.length === 0) return;
      const view = viewNow();
      const left = lanes.current?.getBoundingClientRect().left ?? 0;
      const at = Math.max(0, xToFrame(e.clientX - left, fpsOf(view.timeline), view.zoom));
      const trackId = trackOf(lane);
      void (async () => {
        const copied = await uploadFiles(projectId, files);
        if (copied.length > 0) await addClips(projectId, copied.map((u) => u.id), trackId, at, copied.map((u) => u.name));
      })();
    };
    const web = webOwnsFileDrops();
    if (web) {
      window.addEventListener("dragover", onWebOver);
      window.addEventListener("dragleave", onWebLeave);
      window.addEventListener("drop", onWebDrop);
    }
    return () => {
      window.removeEventListener("tavro:clip-drop", onClipDrop, true);
      offPoint();
      offOver();
      offDrop();
      if (web) {
        window.removeEventListener("dragover", onWebOver);
        window.removeEventListener("dragleave", onWebLeave);
        window.removeEventListener("drop", onWebDrop);
      }
      feedback.clear();
    };
  }, [lanes]);
}
