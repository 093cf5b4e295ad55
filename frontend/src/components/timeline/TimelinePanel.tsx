// The timeline panel: toolbar, ruler, track headers and lanes, with every pointer gesture of the
// manual editor. A gesture shows a ghost while the pointer moves, writes nothing until release,
// and then runs exactly one editor command, so one gesture is one undo entry.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { registerCommand } from "../../lib/commandBus";
import { clipSourceFrames } from "../../engine/editor";
import { gapAt, linkGroupIds } from "../../lib/timeline/gaps";
import {
  LABEL_H,
  SNAP_PX,
  frameToX,
  idsInBox,
  isMarqueeDrag,
  normalizeBox,
  razorFrame,
  reorderZ,
  snapFrame,
  snapMoveIn,
  snapTargets,
  totalFrames,
  xToFrame,
  type Box,
} from "../../lib/timeline/geometry";
import { findClip, fpsOf, type Clip, type Track } from "../../lib/timeline/types";
import { bandGain, clampFadeFrames, maxSpanFrames } from "../../lib/timeline/volumeBand";
import { bindEditor, editorView, useEditor, type EditorTool } from "../../store/editor";
import { editorCommands } from "../../store/editorCommands";
import { handleEditorKey } from "../../store/editorKeys";
import { timelinePlayhead, usePlayback } from "../../store/playback";
import { usePlayheadReadout } from "../../store/playheadReadout";
import { Empty } from "../ui/Empty";
import { Pane } from "../ui/Pane";
import { cancelGesture, followPointer } from "./gestures";
import { useLaneDrops } from "./laneDrops";
import { Lane } from "./Lane";
import { BackgroundMenu, ClipMenu, type MenuAt } from "./menus";
import { buildRows, keepRows, kindOf, type Ghost, type Row, type TransitionGhost } from "./rows";
import { VZoom } from "./VZoom";
import { ZoomNavigator, type ZoomNavigatorHandle } from "./ZoomNavigator";
import "./timeline.css";

const EDGE_PX = 40;
const EDGE_SPEED = 14;
const RULER_H = 20;
const VIEW_STEP = 256;

type DragMode = "move" | "trim-l" | "trim-r" | "fade-in" | "fade-out" | "volume-key";

interface Drag {
  mode: DragMode;
  clipId: string;
  trackId: string;
  kind: string;
  startX: number;
  startY: number;
  origIn: number;
  origOut: number;
  len: number;
  moved: boolean;
  ripple: boolean;
  duplicate: boolean;
  variant: "slip" | "slide" | null;
  movingIds: string[];
  targets: number[];
  sIn: number | null;
  sOut: number | null;
  speed: number;
  /** The longest span the footage allows from the window's start; null while unknown or unbounded. */
  maxSpan: number | null;
  /** slide: how far the clip may go each way before a neighbour runs out of clip or footage. */
  slide: { min: number; max: number };
  /** volume-key: the grabbed key's clip-relative frame and the band's window top and height. */
  keyT: number;
  bandTop: number;
  bandH: number;
}

const TOOLS: { id: EditorTool; name: string; title: string; shown: string }[] = [
  { id: "pointer", name: "pointer tool", title: "Pointer (V)", shown: "⭠" },
  { id: "razor", name: "razor tool", title: "Razor (C) — click a clip to cut it there", shown: "✂" },
  { id: "slip", name: "slip tool", title: "Slip (Y) — drag the body to move the CONTENT, not the clip", shown: "⇹" },
  { id: "slide", name: "slide tool", title: "Slide (U) — drag the body; the neighbours absorb the move", shown: "⇥" },
  { id: "roll", name: "roll tool", title: "Roll (N) — drag a cut to move it between two clips", shown: "⇎" },
];

const ADD_TRACK: { kind: "video" | "audio" | "text"; shown: string; title: string }[] = [
  { kind: "video", shown: "+V", title: "Add video track" },
  { kind: "audio", shown: "+A", title: "Add audio track" },
  { kind: "text", shown: "+T", title: "Add text track" },
];

/**
 * A slide moves the cut on each side: the clip before it grows or shrinks at its tail, the clip
 * after it at its head. Neither may vanish, the one after cannot start before its footage does,
 * and the one before cannot run past the end of its footage, which the engine's probe tells.
 */
function boundSlide(d: Drag, clip: Clip, track: Track, projectId: string | null) {
  const tin = clip.timeline_in ?? 0;
  const tout = clip.timeline_out ?? 0;
  const before = track.clips.find((c) => c !== clip && c.timeline_out === tin);
  const after = track.clips.find((c) => c !== clip && c.timeline_in === tout);
  const speedOf = (c: Clip) => (typeof c.speed === "number" && c.speed > 0 ? c.speed : 1);
  if (before) d.slide.min = (before.timeline_in ?? 0) - tin + 1;
  if (after) {
    d.slide.max = (after.timeline_out ?? 0) - tout - 1;
    if (typeof after.source_in === "number") d.slide.min = Math.max(d.slide.min, -Math.floor(after.source_in / speedOf(after)));
  }
  if (!before?.id || typeof before.source_in !== "number" || !projectId) return;
  const span = (before.timeline_out ?? 0) - (before.timeline_in ?? 0);
  void clipSourceFrames(projectId, before.id)
    .then((frames) => {
      const longest = maxSpanFrames(frames, before.source_in ?? 0, speedOf(before));
      if (longest !== null) d.slide.max = Math.min(d.slide.max, Math.max(0, longest - span));
    })
    .catch(() => undefined);
}

export function TimelinePanel() {
  useEffect(() => {
    bindEditor();
  }, []);
  const projectId = useEditor((s) => s.projectId);
  const timeline = useEditor((s) => s.timeline);
  const loading = useEditor((s) => s.loading);
  const error = useEditor((s) => s.error);
  const zoom = useEditor((s) => s.zoom);
  const trackScale = useEditor((s) => s.trackScale);
  const selectedIds = useEditor((s) => s.selectedIds);
  const selectedGap = useEditor((s) => s.selectedGap);
  const tool = useEditor((s) => s.tool);
  const snapping = useEditor((s) => s.snapping);
  const gesturing = useEditor((s) => s.gestureActive);

  const viewport = useRef<HTMLDivElement>(null);
  const lanes = useRef<HTMLDivElement>(null);
  useLaneDrops(lanes);
  const navigator = useRef<ZoomNavigatorHandle>(null);
  const [ghost, setGhostState] = useState<Ghost | null>(null);
  // The release reads the ghost synchronously, so it is kept beside the rendered copy.
  const ghostRef = useRef<Ghost | null>(null);
  const setGhost = useCallback((g: Ghost | null) => {
    ghostRef.current = g;
    setGhostState(g);
  }, []);
  const [transitionGhost, setTransitionGhost] = useState<TransitionGhost | null>(null);
  const [marquee, setMarquee] = useState<Box | null>(null);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  // The span whose clip boxes are drawn: the visible part with a viewport's width
  // on either side, in coarse steps so that scrolling re-renders the lanes only now and then.
  const [view, setView] = useState({ x0: 0, x1: 4 * VIEW_STEP });
  // The viewport's width: the ruler and lanes run at least to its right edge.
  const [viewW, setViewW] = useState(0);
  const measureView = useCallback(() => {
    const vp = viewport.current;
    if (!vp) return;
    setViewW(vp.clientWidth);
    const w = Math.max(vp.clientWidth, VIEW_STEP);
    const x0 = Math.floor((vp.scrollLeft - w) / VIEW_STEP) * VIEW_STEP;
    const x1 = Math.ceil((vp.scrollLeft + 2 * w) / VIEW_STEP) * VIEW_STEP;
    setView((v) => (v.x0 === x0 && v.x1 === x1 ? v : { x0, x1 }));
  }, []);
  const drag = useRef<Drag | null>(null);

  const fps = fpsOf(timeline);
  const rowsRef = useRef<Row[]>([]);
  const rows = useMemo(() => (rowsRef.current = keepRows(rowsRef.current, buildRows(timeline, trackScale))), [timeline, trackScale]);
  // Each row's selected ids, worked out once per change of rows or selection rather than on every
  // render: a drag renders the panel on every pointer move.
  const selectedByRow = useMemo(() => {
    const chosen = new Set(selectedIds);
    return rows.map((r) => (chosen.size === 0 ? "" : r.track.clips.flatMap((c) => (c.id && chosen.has(c.id) ? [c.id] : [])).join(" ")));
  }, [rows, selectedIds]);
  const end = totalFrames(timeline);
  const contentW = Math.max(frameToX(end, fps, zoom) + 200, 600, viewW);
  const contentH = rows.reduce((h, r) => h + r.height, 0);

  // Keys and the menu bar's editor commands.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleEditorKey(e);
    window.addEventListener("keydown", onKey);
    const sel = () => useEditor.getState().selection;
    const offs = [
      registerCommand("editor.undo", { run: () => editorCommands.undo() }),
      registerCommand("editor.redo", { run: () => editorCommands.redo() }),
      registerCommand("editor.copy", { run: () => editorCommands.copyClip(sel()!), enabled: () => sel() !== null }),
      registerCommand("editor.cut", { run: () => editorCommands.cutSelection().then(() => undefined), enabled: () => sel() !== null }),
      registerCommand("editor.paste", {
        run: () => editorCommands.pasteClip(),
        enabled: () => {
          const s = useEditor.getState();
          return s.clipboard !== null && s.clipboard.projectId === s.projectId;
        },
      }),
      registerCommand("editor.delete", {
        run: () => editorCommands.deleteSelection().then(() => undefined),
        enabled: () => useEditor.getState().selectedIds.length > 0 || useEditor.getState().selectedGap !== null,
      }),
      registerCommand("editor.duplicate", { run: () => editorCommands.duplicateClip(sel()!), enabled: () => sel() !== null }),
      registerCommand("editor.split", { run: () => editorCommands.splitAtPlayhead().then(() => undefined), enabled: () => sel() !== null }),
      registerCommand("editor.zoomIn", { run: () => editorView.zoomStep(1) }),
      registerCommand("editor.zoomOut", { run: () => editorView.zoomStep(-1) }),
    ];
    return () => {
      window.removeEventListener("keydown", onKey);
      offs.forEach((off) => off());
      // A gesture still running ends with the panel.
      cancelGesture();
    };
  }, []);

  // The navigator follows every change of the visible window.
  useLayoutEffect(() => {
    navigator.current?.measure();
    measureView();
  }, [zoom, end, fps, timeline, measureView]);
  useEffect(() => {
    const vp = viewport.current;
    if (!vp || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      navigator.current?.measure();
      measureView();
    });
    observer.observe(vp);
    return () => observer.disconnect();
  }, [timeline !== null]);

  // The panel owns the wheel: Ctrl or Meta zooms, Shift scrolls across tracks, a plain turn scrolls
  // along time. A native listener, since the page's default scroll must always be suppressed.
  useEffect(() => {
    const vp = viewport.current;
    if (!vp) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (e.ctrlKey || e.metaKey) {
        const z = useEditor.getState().zoom;
        editorView.setZoom(e.deltaY < 0 ? z * 1.15 : z / 1.15);
      } else if (e.shiftKey) {
        vp.scrollTop += e.deltaY;
      } else {
        vp.scrollLeft += e.deltaY + e.deltaX;
      }
      navigator.current?.measure();
    };
    vp.addEventListener("wheel", onWheel, { passive: false });
    return () => vp.removeEventListener("wheel", onWheel);
  }, [timeline !== null]);

  const contentX = useCallback((clientX: number) => clientX - (lanes.current?.getBoundingClientRect().left ?? 0), []);
  const rowAtY = useCallback(
    (clientY: number): Row | null => {
      const top = lanes.current?.getBoundingClientRect().top ?? 0;
      const y = clientY - top;
      if (y < 0) return rows[0] ?? null;
      return rows.find((r) => y >= r.top && y < r.top + r.height) ?? null;
    },
    [rows],
  );

  // ---- clip drags (move, trim, fades, volume keys) ----
  const startClipDrag = (
    e: ReactPointerEvent,
    clip: Clip,
    track: Track,
    mode: DragMode,
    extra: { keyT?: number; bandTop?: number; bandH?: number } = {},
  ) => {
    const s = useEditor.getState();
    if (!s.timeline || !clip.id) return;
    const id = clip.id;
    const alt = e.altKey;
    const travelling =
      mode === "move" && !alt
        ? s.selectedIds.includes(id) && s.selectedIds.length > 1
          ? [...new Set(s.selectedIds.flatMap((sid) => linkGroupIds(s.timeline!, sid)))]
          : linkGroupIds(s.timeline, id)
        : [id];
    const d: Drag = {
      mode,
      clipId: id,
      trackId: track.id ?? "",
      kind: kindOf(track),
      startX: contentX(e.clientX),
      startY: e.clientY,
      origIn: clip.timeline_in ?? 0,
      origOut: clip.timeline_out ?? 0,
      len: (clip.timeline_out ?? 0) - (clip.timeline_in ?? 0),
      moved: false,
      ripple: e.shiftKey && (mode === "trim-l" || mode === "trim-r"),
      duplicate: alt && mode === "move",
      variant: mode === "move" && !alt && (s.tool === "slip" || s.tool === "slide") ? s.tool : null,
      movingIds: travelling,
      targets: snapTargets(s.timeline, { excludeIds: travelling, playheadFrame: timelinePlayhead() }),
      sIn: typeof clip.source_in === "number" ? clip.source_in : null,
      sOut: typeof clip.source_out === "number" ? clip.source_out : null,
      speed: typeof clip.speed === "number" && clip.speed > 0 ? clip.speed : 1,
      maxSpan: null,
      slide: { min: -Infinity, max: Infinity },
      keyT: extra.keyT ?? 0,
      bandTop: extra.bandTop ?? 0,
      bandH: extra.bandH ?? 0,
    };
    drag.current = d;
    editorView.beginGesture();
    // A trim cannot outrun the footage: the source's length arrives from the engine's probe, and
    // until it does the ghost is unbounded (the engine clamps the commit either way).
    if ((mode === "trim-l" || mode === "trim-r") && d.sIn !== null && s.projectId) {
      void clipSourceFrames(s.projectId, id)
        .then((frames) => {
          if (drag.current === d) d.maxSpan = maxSpanFrames(frames, d.sIn ?? 0, d.speed);
        })
        .catch(() => undefined);
    }
    if (d.variant === "slide") boundSlide(d, clip, track, s.projectId);
    // Auto-pan: near either edge of the viewport the content scrolls under a held pointer, and the
    // ghost follows the content.
    let velocity = 0;
    let lastEvent: PointerEvent | null = null;
    let pump = 0;
    const pan = () => {
      const vp = viewport.current;
      if (!drag.current || !vp) return;
      if (velocity !== 0 && lastEvent) {
        const before = vp.scrollLeft;
        vp.scrollLeft = before + velocity;
        if (vp.scrollLeft !== before) {
          onMove(lastEvent);
          navigator.current?.measure();
        }
      }
      pump = requestAnimationFrame(pan);
    };
    pump = requestAnimationFrame(pan);
    const onMove = (ev: PointerEvent) => {
      const cur = drag.current;
      if (!cur) return;
      lastEvent = ev;
      const vr = viewport.current?.getBoundingClientRect();
      if (vr) {
        const over =
          ev.clientX < vr.left + EDGE_PX
            ? (ev.clientX - (vr.left + EDGE_PX)) / EDGE_PX
            : ev.clientX > vr.right - EDGE_PX
              ? (ev.clientX - (vr.right - EDGE_PX)) / EDGE_PX
              : 0;
        velocity = Math.max(-1, Math.min(1, over)) * EDGE_SPEED;
      }
      const x = contentX(ev.clientX);
      const yMatters = cur.mode === "move" || cur.mode === "volume-key";
      if (Math.abs(x - cur.startX) > 0.5 || (yMatters && Math.abs(ev.clientY - cur.startY) > 0.5)) cur.moved = true;
      if (!cur.moved) return;
      const live = useEditor.getState().snapping && !ev.shiftKey;
      const z = useEditor.getState().zoom;
      const snap = (f: number) => (live ? snapFrame(f, cur.targets, fps, z, SNAP_PX) : f);
      const frame = xToFrame(x, fps, z);
      const base = { clipId: cur.clipId, in: cur.origIn, out: cur.origOut, trackId: cur.trackId };
      switch (cur.mode) {
        case "move": {
          const dframes = frame - xToFrame(cur.startX, fps, z);
          const raw = cur.origIn + dframes;
          const slid = cur.variant === "slide" ? cur.origIn + Math.min(cur.slide.max, Math.max(cur.slide.min, raw - cur.origIn)) : raw;
          const newIn = live && !cur.variant ? snapMoveIn(raw, cur.len, cur.targets, fps, z, SNAP_PX) : Math.max(0, slid);
          const row = cur.variant ? null : rowAtY(ev.clientY);
          const trackId = row && kindOf(row.track) === cur.kind && row.track.id ? row.track.id : cur.trackId;
          setGhost({ clipId: cur.clipId, in: newIn, out: newIn + cur.len, trackId });
          return;
        }
        case "fade-in":
          setGhost({ ...base, fadeIn: clampFadeFrames(snap(frame) - cur.origIn, cur.len) });
          return;
        case "fade-out":
          setGhost({ ...base, fadeOut: clampFadeFrames(cur.origOut - snap(frame), cur.len) });
          return;
        case "volume-key": {
          const t = Math.min(cur.len, Math.max(0, snap(frame) - cur.origIn));
          const v = cur.bandH > 0 ? bandGain((ev.clientY - cur.bandTop) / cur.bandH) : bandGain(0);
          setGhost({ ...base, volT: t, volV: v, volFrom: cur.keyT });
          return;
        }
        case "trim-l": {
          const rail = cur.sIn === null ? 0 : Math.max(0, cur.origIn - Math.floor(cur.sIn / cur.speed));
          const newIn = Math.min(cur.origOut - 1, Math.max(rail, snap(frame)));
          const sIn = cur.sIn === null ? undefined : Math.max(0, cur.sIn + Math.round((newIn - cur.origIn) * cur.speed));
          setGhost({ ...base, in: newIn, sIn });
          return;
        }
        case "trim-r": {
          const cap = cur.maxSpan === null ? Infinity : cur.origIn + cur.maxSpan;
          const newOut = Math.min(cap, Math.max(cur.origIn + 1, snap(frame)));
          const sOut = cur.sOut === null ? undefined : cur.sOut + Math.round((newOut - cur.origOut) * cur.speed);
          setGhost({ ...base, out: newOut, sOut });
          return;
        }
      }
    };
    followPointer(e.pointerId, {
      move: onMove,
      end: (ev, committed) => {
        cancelAnimationFrame(pump);
        velocity = 0;
        const cur = drag.current;
        drag.current = null;
        const g = ghostRef.current;
        setGhost(null);
        const finished = () => editorView.endGesture();
        if (!cur) return finished();
        if (!committed || !cur.moved || !g) {
          finished();
          // A click on the clip's body or edge selects it; one on a knob or key is only a press.
          const onClip = cur.mode === "move" || cur.mode === "trim-l" || cur.mode === "trim-r";
          if (committed && !cur.moved && ev && onClip) {
            editorView.select(cur.clipId, { additive: ev.shiftKey || ev.ctrlKey || ev.metaKey });
          }
          return;
        }
        void commitDrag(cur, g).finally(finished);
      },
    });
  };

  const commitDrag = async (d: Drag, g: Ghost) => {
    switch (d.mode) {
      case "move": {
        const delta = g.in - d.origIn;
        if (d.variant === "slip") return editorCommands.slipClip(d.clipId, delta);
        if (d.variant === "slide") return editorCommands.slideClip(d.clipId, delta);
        // Several clips travelling (a selection, or a linked picture and sound) move as one and are
        // refused rather than overwrite a clip that is not moving, on any of their tracks.
        if (d.movingIds.length > 1 && g.trackId === d.trackId && !d.duplicate) return editorCommands.moveSelectionBy(d.movingIds, delta);
        if (delta === 0 && g.trackId === d.trackId) return null;
        return editorCommands.moveClip(d.clipId, {
          toTimelineIn: g.in,
          toTrack: g.trackId !== d.trackId ? g.trackId : undefined,
          duplicate: d.duplicate,
          ignoreLinks: d.duplicate,
        });
      }
      case "fade-in":
      case "fade-out": {
        // The side not dragged keeps what the clip has now.
        const now = findClip(useEditor.getState().timeline, d.clipId)?.clip.fade;
        const fade = {
          in: d.mode === "fade-in" ? (g.fadeIn ?? 0) : (now?.in ?? 0),
          out: d.mode === "fade-out" ? (g.fadeOut ?? 0) : (now?.out ?? 0),
        };
        if (fade.in === (now?.in ?? 0) && fade.out === (now?.out ?? 0)) return null;
        return editorCommands.setClipProperties(d.clipId, { fade });
      }
      case "volume-key":
        // The grabbed key is replaced where it lands, never duplicated.
        return editorCommands.setKeyframe(d.clipId, "volume", g.volT ?? d.keyT, g.volV ?? 1, { fromT: d.keyT });
      case "trim-l":
        if (g.in === d.origIn) return null;
        if (d.ripple) return editorCommands.rippleTrim(d.clipId, "head", g.in);
        return editorCommands.trimClip(d.clipId, { timeline_in: g.in, ...(g.sIn !== undefined ? { source_in: g.sIn } : {}) });
      case "trim-r":
        if (g.out === d.origOut) return null;
        if (d.ripple) return editorCommands.rippleTrim(d.clipId, "tail", g.out);
        return editorCommands.trimClip(d.clipId, { timeline_out: g.out, ...(g.sOut !== undefined ? { source_out: g.sOut } : {}) });
    }
  };

  // ---- roll: its own loop, no ghost ----
  const startRoll = (e: ReactPointerEvent, clip: Clip, track: Track) => {
    const frame = xToFrame(contentX(e.clientX), fps, zoom);
    const tin = clip.timeline_in ?? 0;
    const tout = clip.timeline_out ?? 0;
    const cut = Math.abs(frame - tin) < Math.abs(tout - frame) ? tin : tout;
    const outgoing = track.clips.find((c) => c.timeline_out === cut);
    if (!outgoing?.id) return;
    const pressX = contentX(e.clientX);
    editorView.beginGesture();
    followPointer(e.pointerId, {
      move: () => undefined,
      end: (ev, committed) => {
        const z = useEditor.getState().zoom;
        const newCut = ev && committed ? cut + Math.round(xToFrame(contentX(ev.clientX) - pressX, fps, z)) : cut;
        if (newCut === cut) return editorView.endGesture();
        void editorCommands.rollEdit(outgoing.id!, newCut).finally(() => editorView.endGesture());
      },
    });
  };

  // ---- transition resize: both grips resize symmetrically about the cut ----
  const startTransitionResize = (e: ReactPointerEvent, clip: Clip, track: Track, grip: "l" | "r") => {
    const t = clip.transition_in;
    if (!clip.id || !t?.kind) return;
    const clipId = clip.id;
    const tin = clip.timeline_in ?? 0;
    const ordered = [...track.clips].sort((a, b) => (a.timeline_in ?? 0) - (b.timeline_in ?? 0));
    const at = ordered.indexOf(clip);
    const prev = at > 0 ? ordered[at - 1] : undefined;
    const prevLen = prev ? (prev.timeline_out ?? 0) - (prev.timeline_in ?? 0) : 0;
    const largest = Math.max(1, Math.min((clip.timeline_out ?? 0) - tin, prevLen));
    let duration: number | null = null;
    editorView.beginGesture();
    followPointer(e.pointerId, {
      move: (ev) => {
        const z = useEditor.getState().zoom;
        const cutX = frameToX(tin, fps, z);
        const x = contentX(ev.clientX);
        const half = grip === "l" ? cutX - x : x - cutX;
        duration = Math.min(largest, Math.max(1, Math.round(2 * xToFrame(Math.max(0, half), fps, z))));
        setTransitionGhost({ clipId, duration });
      },
      end: (_ev, committed) => {
        const finished = () => {
          setTransitionGhost(null);
          editorView.endGesture();
        };
        if (!committed || duration === null || duration === t.duration) return finished();
        void editorCommands
          .setTransition(clipId, { kind: t.kind!, duration, ...(t.expr !== undefined ? { expr: t.expr } : {}) })
          .finally(finished);
      },
    });
  };

  // ---- restack: drag a track's header onto another row of its kind ----
  const onHeaderDown = useCallback(
    (e: ReactPointerEvent, row: Row) => {
      if (e.button !== 0 || (e.target as HTMLElement).closest("button") || !row.track.id) return;
      e.preventDefault();
      const kind = kindOf(row.track);
      const group = rows.filter((r) => kindOf(r.track) === kind && r.track.id).map((r) => ({ id: r.track.id!, z: r.track.z ?? 0 }));
      const movedId = row.track.id;
      followPointer(e.pointerId, {
        move: () => undefined,
        end: (ev, committed) => {
          if (!committed || !ev) return;
          const target = rowAtY(ev.clientY);
          if (!target || kindOf(target.track) !== kind) return;
          const slot = group.findIndex((g) => g.id === target.track.id);
          const changes = reorderZ(group, movedId, slot);
          if (changes.length > 0) void editorCommands.setTracks(changes.map((c) => ({ trackId: c.id, z: c.z })));
        },
      });
    },
    [rows, rowAtY],
  );

  // ---- marquee and gap clicks ----
  const startMarquee = (e: ReactPointerEvent) => {
    const rect = lanes.current!.getBoundingClientRect();
    const ox = e.clientX - rect.left;
    const oy = e.clientY - rect.top;
    let box = normalizeBox(ox, oy, ox, oy);
    followPointer(e.pointerId, {
      move: (ev) => {
        const r = lanes.current?.getBoundingClientRect() ?? rect;
        box = normalizeBox(ox, oy, ev.clientX - r.left, ev.clientY - r.top);
        setMarquee(isMarqueeDrag(box) ? box : null);
      },
      end: (ev, committed) => {
        setMarquee(null);
        if (!committed || !ev) return;
        if (!isMarqueeDrag(box)) {
          const row = rowAtY(ev.clientY);
          if (row?.track.id && ev.clientY - rect.top < contentH) {
            editorView.selectGap(row.track.id, xToFrame(ox, fps, useEditor.getState().zoom));
          } else editorView.select(null);
          return;
        }
        const spans = rows.flatMap((r) =>
          r.track.clips
            .filter((c) => c.id)
            .map((c) => ({
              id: c.id!,
              x0: frameToX(c.timeline_in ?? 0, fps, zoom),
              x1: frameToX(c.timeline_out ?? 0, fps, zoom),
              y0: r.top + LABEL_H,
              y1: r.top + r.height,
            })),
        );
        editorView.selectMany(idsInBox(spans, box));
      },
    });
  };

  const onLanesDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !timeline) return;
    setMenu(null);
    const target = e.target as HTMLElement;
    e.preventDefault();
    const grip = target.closest<HTMLElement>("[data-trans-grip]");
    if (grip) {
      const of = grip.closest<HTMLElement>("[data-transition-of]")?.dataset.transitionOf;
      const found = of ? findClip(timeline, of) : null;
      if (found) startTransitionResize(e, found.clip, found.track, grip.dataset.transGrip === "l" ? "l" : "r");
      return;
    }
    const tick = target.closest<HTMLElement>("[data-kftick]")?.dataset.kftick;
    if (tick !== undefined) {
      // A keyframe tick starts nothing: it moves the playhead to its key.
      usePlayback.getState().setPlayheadFrame(Number(tick));
      return;
    }
    const clipEl = target.closest<HTMLElement>("[data-clip-id]");
    if (!clipEl) {
      if (tool !== "razor") startMarquee(e);
      return;
    }
    const found = findClip(timeline, clipEl.dataset.clipId!);
    if (!found) return;
    const edge = target.closest<HTMLElement>("[data-edge]")?.dataset.edge;
    // Alt on a trim strip duplicates instead of trimming, whatever the tool.
    if (edge) return startClipDrag(e, found.clip, found.track, e.altKey ? "move" : edge === "l" ? "trim-l" : "trim-r");
    const fade = target.closest<HTMLElement>("[data-fade]")?.dataset.fade;
    if (fade) return startClipDrag(e, found.clip, found.track, fade === "in" ? "fade-in" : "fade-out");
    const band = clipEl.querySelector<HTMLElement>("[data-volume-band]");
    const bandRect = band?.getBoundingClientRect();
    const key = target.closest<HTMLElement>("[data-volkey]")?.dataset.volkey;
    if (key !== undefined && bandRect) {
      return startClipDrag(e, found.clip, found.track, "volume-key", { keyT: Number(key), bandTop: bandRect.top, bandH: bandRect.height });
    }
    if (bandRect && (e.ctrlKey || e.metaKey)) {
      // A Ctrl or Meta click on an audio clip adds a volume key there and leaves the selection be.
      if (bandRect.height <= 0 || !found.clip.id) return;
      const tin = found.clip.timeline_in ?? 0;
      const len = (found.clip.timeline_out ?? 0) - tin;
      const t = Math.min(len, Math.max(0, xToFrame(contentX(e.clientX), fps, zoom) - tin));
      void editorCommands.setKeyframe(found.clip.id, "volume", t, bandGain((e.clientY - bandRect.top) / bandRect.height));
      return;
    }
    if (tool === "razor") {
      const f = razorFrame(found.clip, xToFrame(contentX(e.clientX), fps, zoom));
      if (f !== null && found.clip.id) void editorCommands.splitClip(found.clip.id, f);
      return;
    }
    if (tool === "roll") return startRoll(e, found.clip, found.track);
    startClipDrag(e, found.clip, found.track, "move");
  };

  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    const clipEl = (e.target as HTMLElement).closest<HTMLElement>("[data-clip-id]");
    if (!clipEl) {
      setMenu({ kind: "background", x: e.clientX, y: e.clientY });
      return;
    }
    const id = clipEl.dataset.clipId!;
    if (!useEditor.getState().selectedIds.includes(id)) editorView.select(id);
    setMenu({ kind: "clip", x: e.clientX, y: e.clientY, clipId: id });
  };

  // ---- ruler: scrub, Shift marks a range ----
  const onRulerDown = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    setMenu(null);
    const frameAt = (clientX: number) => Math.max(0, xToFrame(contentX(clientX), fps, useEditor.getState().zoom));
    const from = frameAt(e.clientX);
    if (e.shiftKey) {
      followPointer(e.pointerId, {
        move: (ev) => editorView.setSelectedRange({ startFrame: from, endFrame: frameAt(ev.clientX) }),
        end: (ev) => {
          if (ev && frameAt(ev.clientX) !== from) editorView.setSelectedRange({ startFrame: from, endFrame: frameAt(ev.clientX) });
        },
      });
      return;
    }
    usePlayback.getState().setPlayheadFrame(from);
    followPointer(e.pointerId, {
      move: (ev) => usePlayback.getState().setPlayheadFrame(frameAt(ev.clientX)),
      end: () => undefined,
    });
  };

  const fit = () => {
    const w = viewport.current?.clientWidth ?? 0;
    if (end > 0 && w > 0) editorView.setZoom((w - 24) / (end / fps));
  };

  const toolbar = (
    <div className="tl-toolbar" role="toolbar" aria-label="timeline tools">
      {timeline && (
        <span className="tl-counts">
          {timeline.tracks.length} tracks · {timeline.tracks.reduce((n, t) => n + t.clips.length, 0)} clips
        </span>
      )}
      {ADD_TRACK.map((a) => (
        <button key={a.kind} type="button" className="tl-tool tl-add" title={a.title} aria-label={a.title.toLowerCase()} onClick={() => void editorCommands.addTrack(a.kind)}>
          {a.shown}
        </button>
      ))}
      <span className="tl-sep" />
      {TOOLS.map((t) => (
        <button
          key={t.id}
          type="button"
          className="tl-tool"
          aria-label={t.name}
          aria-pressed={tool === t.id}
          title={t.title}
          onClick={() => editorView.setTool(t.id)}
        >
          {t.shown}
        </button>
      ))}
      <button
        type="button"
        className="tl-tool"
        aria-label="snapping"
        aria-pressed={snapping}
        title="Snapping (S) — align edges to clips and the playhead"
        onClick={() => editorView.toggleSnapping()}
      >
        ⇥|
      </button>
      <span className="tl-sep" />
      <button type="button" className="tl-tool" title="Zoom out" aria-label="zoom out" onClick={() => editorView.zoomStep(-1)}>
        −
      </button>
      <button type="button" className="tl-tool tl-fit" title="Fit" onClick={fit}>
        Fit
      </button>
      <button type="button" className="tl-tool" title="Zoom in" aria-label="zoom in" onClick={() => editorView.zoomStep(1)}>
        +
      </button>
      <PlayheadClock fps={fps} />
    </div>
  );

  if (!timeline) {
    return (
      <Pane title="Timeline" className="timeline-pane" bodyClassName="timeline-body">
        <div className="timeline-ruler" aria-hidden="true" />
        <Empty>{error ?? (loading ? "Loading the timeline…" : "No timeline yet — ask the agent or import media.")}</Empty>
      </Pane>
    );
  }

  const ghostRow = ghost ? rows.find((r) => r.track.id === ghost.trackId) : undefined;
  const gapRow = selectedGap ? rows.find((r) => r.track.id === selectedGap.trackId) : undefined;
  const gap = selectedGap ? gapAt(timeline, selectedGap.trackId, selectedGap.atFrame) : null;
  // Only moves and trims draw a separate ghost box; fades and volume keys redraw the clip itself.
  const boxGhost = ghost && ghost.fadeIn === undefined && ghost.fadeOut === undefined && ghost.volT === undefined ? ghost : null;

  return (
    <Pane title="Timeline" className="timeline-pane" bodyClassName="timeline-body tl-body" actions={toolbar}>
      <div className="tl-main">
        <div
          className={`tl-viewport tool-${tool}${gesturing ? " gesturing" : ""}`}
          id="timeline-viewport"
          ref={viewport}
          // The ruler, the lanes and the empty space below the last track.
          onContextMenu={onContextMenu}
          onScroll={(e) => {
            navigator.current?.measure();
            measureView();
          }}
        >
          <div className="tl-content" style={{ width: contentW }}>
            <Ruler fps={fps} zoom={zoom} onPointerDown={onRulerDown} />
            <div
              className="tl-lanes"
              ref={lanes}
              style={{ height: Math.max(contentH, 40) }}
              onPointerDown={onLanesDown}
              aria-label="timeline lanes"
            >
              {rows.map((r, i) => {
                const rowGhost = ghost && r.track.clips.some((c) => c.id === ghost.clipId) ? ghost : null;
                return (
                  <Lane
                    key={r.track.id ?? r.index}
                    row={r}
                    fps={fps}
                    zoom={zoom}
                    selected={selectedByRow[i] ?? ""}
                    ghost={rowGhost}
                    transitionGhost={transitionGhost}
                    projectId={projectId}
                    dropTarget={false}
                    viewX0={view.x0}
                    viewX1={view.x1}
                    onStripDown={onHeaderDown}
                  />
                );
              })}
              {rows.length === 0 && <div className="tl-no-tracks">Empty — no tracks.</div>}
              {gap && gapRow && (
                <div
                  className="tl-gap"
                  aria-label="selected gap"
                  style={{
                    left: frameToX(gap.start, fps, zoom),
                    width: Math.max(2, frameToX(gap.end - gap.start, fps, zoom)),
                    top: gapRow.top + LABEL_H + 2,
                    height: Math.max(0, gapRow.laneH - 4),
                  }}
                />
              )}
              {boxGhost && ghostRow && (
                <div
                  className="tl-ghost"
                  style={{
                    // Moved by transform on its own layer: a drag then only recomposites, never
                    // repaints the lanes under it.
                    left: 0,
                    transform: `translateX(${frameToX(boxGhost.in, fps, zoom)}px)`,
                    width: Math.max(2, frameToX(boxGhost.out - boxGhost.in, fps, zoom)),
                    top: ghostRow.top + LABEL_H + 2,
                    height: Math.max(0, ghostRow.laneH - 4),
                  }}
                />
              )}
              {marquee && (
                <div
                  className="tl-marquee"
                  style={{ left: marquee.x0, top: marquee.y0, width: marquee.x1 - marquee.x0, height: marquee.y1 - marquee.y0 }}
                />
              )}
            </div>
            <RangeOverlay fps={fps} zoom={zoom} />
            <PlayheadLine fps={fps} zoom={zoom} />
          </div>
        </div>
        <div className="tl-vzoom-col" title="Track height (video / audio)">
          <VZoom icon="🎬" kind="video" value={trackScale.video} onChange={(f) => editorView.setTrackScale("video", f)} />
          <VZoom icon="🎵" kind="audio" value={trackScale.audio} onChange={(f) => editorView.setTrackScale("audio", f)} />
        </div>
      </div>
      <ZoomNavigator ref={navigator} viewport={viewport} totalSec={end / fps} />
      {menu?.kind === "clip" && <ClipMenu menu={menu} onClose={() => setMenu(null)} />}
      {menu?.kind === "background" && <BackgroundMenu menu={menu} fps={fps} onClose={() => setMenu(null)} />}
    </Pane>
  );
}

function PlayheadClock({ fps }: { fps: number }) {
  const frame = Math.round(usePlayheadReadout());
  const f = Math.round(fps);
  const totalSec = Math.floor(frame / f);
  const pad = (n: number) => String(n).padStart(2, "0");
  const text = `${pad(Math.floor(totalSec / 3600))}:${pad(Math.floor(totalSec / 60) % 60)}:${pad(totalSec % 60)}:${pad(frame % f)}`;
  return (
    <span className="timecode tl-clock" aria-label="playhead time">
      {text}
    </span>
  );
}

function PlayheadLine({ fps, zoom }: { fps: number; zoom: number }) {
  const frame = usePlayback((s) => s.playheadFrame);
  return <div className="tl-playhead" style={{ transform: `translateX(${frameToX(frame, fps, zoom)}px)` }} aria-hidden="true" />;
}

function RangeOverlay({ fps, zoom }: { fps: number; zoom: number }) {
  const range = useEditor((s) => s.selectedRange);
  if (!range) return null;
  return (
    <div
      className="tl-range"
      aria-label="marked range"
      style={{ left: frameToX(range.startFrame, fps, zoom), width: Math.max(2, frameToX(range.endFrame - range.startFrame, fps, zoom)) }}
    />
  );
}

/**
 * The scrubber strip over the lanes: it shows only the playhead's head, and is the slider a
 * keyboard or screen reader user finds the playhead by.
 */
const Ruler = memo(function Ruler({
  fps,
  zoom,
  onPointerDown,
}: {
  fps: number;
  zoom: number;
  onPointerDown: (e: ReactPointerEvent) => void;
}) {
  const frame = usePlayback((s) => s.playheadFrame);
  const seconds = Math.floor(Math.round(frame) / fps);
  return (
    <div
      className="tl-ruler"
      style={{ height: RULER_H }}
      onPointerDown={(e) => {
        e.currentTarget.focus({ preventScroll: true });
        onPointerDown(e);
      }}
      role="slider"
      tabIndex={0}
      aria-label="timeline scrubber"
      aria-valuemin={0}
      aria-valuenow={seconds}
      aria-valuetext={`${seconds} seconds`}
      data-fps={fps}
    >
      <div className="tl-ruler-head" style={{ transform: `translateX(${frameToX(frame, fps, zoom)}px)` }} />
    </div>
  );
});
