// The timeline panel: toolbar, ruler, track headers and lanes, with every pointer gesture of the
// manual editor. A gesture shows a ghost while the pointer moves, writes nothing until release,
// and then runs exactly one editor command, so one gesture is one undo entry.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { registerCommand } from "../../lib/commandBus";
import { linkGroupIds } from "../../lib/timeline/gaps";
import {
  LABEL_H,
  SNAP_PX,
  TRIM_W,
  clipLabel,
  displayOrder,
  frameToX,
  idsInBox,
  isMarqueeDrag,
  laneHeight,
  normalizeBox,
  razorFrame,
  snapFrame,
  snapMoveIn,
  snapTargets,
  totalFrames,
  trackLabels,
  xToFrame,
  type Box,
} from "../../lib/timeline/geometry";
import { gapAt } from "../../lib/timeline/gaps";
import { findClip, fpsOf, type Clip, type Timeline, type Track } from "../../lib/timeline/types";
import { bindEditor, editorView, useEditor, type EditorTool } from "../../store/editor";
import { editorCommands } from "../../store/editorCommands";
import { handleEditorKey } from "../../store/editorKeys";
import { usePlayback } from "../../store/playback";
import { Empty } from "../ui/Empty";
import { Pane } from "../ui/Pane";
import { cancelGesture, followPointer } from "./gestures";
import { useLaneDrops } from "./laneDrops";
import "./timeline.css";

const HEADER_W = 150;
const EDGE_PX = 40;
const EDGE_SPEED = 14;
const RULER_H = 24;

interface Row {
  index: number;
  track: Track;
  label: string;
  top: number;
  height: number;
  laneH: number;
}

interface Ghost {
  clipId: string;
  in: number;
  out: number;
  trackId: string;
  /** The source window edges a trim implies; absent for a still, which has none. */
  sIn?: number;
  sOut?: number;
}

type DragMode = "move" | "trim-l" | "trim-r";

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
}

function buildRows(timeline: Timeline | null, scale: { video: number; audio: number }): Row[] {
  if (!timeline) return [];
  const labels = trackLabels(timeline.tracks);
  let top = 0;
  return displayOrder(timeline.tracks).map((index) => {
    const track = timeline.tracks[index]!;
    const laneH = laneHeight(track, scale);
    const row: Row = { index, track, label: labels[index] ?? "", top, height: LABEL_H + laneH, laneH };
    top += row.height;
    return row;
  });
}

const TOOLS: { id: EditorTool; name: string; title: string; icon: string }[] = [
  { id: "pointer", name: "pointer tool", title: "Pointer (V)", icon: "⭠" },
  { id: "razor", name: "razor tool", title: "Razor (C) — click a clip to cut it there", icon: "✂" },
  { id: "slip", name: "slip tool", title: "Slip (Y) — drag the body to move the CONTENT, not the clip", icon: "⇹" },
  { id: "slide", name: "slide tool", title: "Slide (U) — drag the body; the neighbours absorb the move", icon: "⇥" },
  { id: "roll", name: "roll tool", title: "Roll (N) — drag a cut to move it between two clips", icon: "⇎" },
];

export function TimelinePanel() {
  useEffect(() => {
    bindEditor();
  }, []);
  const timeline = useEditor((s) => s.timeline);
  const loading = useEditor((s) => s.loading);
  const error = useEditor((s) => s.error);
  const zoom = useEditor((s) => s.zoom);
  const trackScale = useEditor((s) => s.trackScale);
  const selectedIds = useEditor((s) => s.selectedIds);
  const selectedGap = useEditor((s) => s.selectedGap);
  const tool = useEditor((s) => s.tool);
  const snapping = useEditor((s) => s.snapping);
  const notice = useEditor((s) => s.notice);

  const viewport = useRef<HTMLDivElement>(null);
  const lanes = useRef<HTMLDivElement>(null);
  useLaneDrops(lanes);
  const headers = useRef<HTMLDivElement>(null);
  const [ghost, setGhostState] = useState<Ghost | null>(null);
  // The release reads the ghost synchronously, so it is kept beside the rendered copy.
  const ghostRef = useRef<Ghost | null>(null);
  const setGhost = useCallback((g: Ghost | null) => {
    ghostRef.current = g;
    setGhostState(g);
  }, []);
  const [marquee, setMarquee] = useState<Box | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; clipId: string } | null>(null);
  const drag = useRef<Drag | null>(null);

  const fps = fpsOf(timeline);
  const rows = useMemo(() => buildRows(timeline, trackScale), [timeline, trackScale]);
  const end = totalFrames(timeline);
  const contentW = Math.max(frameToX(end, fps, zoom) + 200, 600);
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
      registerCommand("editor.cut", {
        run: () => {
          editorCommands.copyClip(sel()!);
          void editorCommands.deleteClips(useEditor.getState().selectedIds);
        },
        enabled: () => sel() !== null,
      }),
      registerCommand("editor.paste", { run: () => editorCommands.pasteClip(), enabled: () => useEditor.getState().clipboard !== null }),
      registerCommand("editor.delete", {
        run: () => {
          const s = useEditor.getState();
          if (s.selectedGap) return editorCommands.rippleDeleteGap().then(() => undefined);
          return editorCommands.deleteClips(s.selectedIds).then(() => undefined);
        },
        enabled: () => useEditor.getState().selectedIds.length > 0 || useEditor.getState().selectedGap !== null,
      }),
      registerCommand("editor.duplicate", { run: () => editorCommands.duplicateClip(sel()!), enabled: () => sel() !== null }),
      registerCommand("editor.split", { run: () => editorCommands.splitAtPlayhead().then(() => undefined), enabled: () => sel() !== null }),
      registerCommand("editor.zoomIn", { run: () => editorView.setZoom(useEditor.getState().zoom * 1.3) }),
      registerCommand("editor.zoomOut", { run: () => editorView.setZoom(useEditor.getState().zoom / 1.3) }),
    ];
    return () => {
      window.removeEventListener("keydown", onKey);
      offs.forEach((off) => off());
      // A gesture still running ends with the panel.
      cancelGesture();
    };
  }, []);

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

  // ---- clip drags (move, trim) ----
  const startClipDrag = (e: ReactPointerEvent, clip: Clip, track: Track, mode: DragMode) => {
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
      kind: track.kind ?? "video",
      startX: contentX(e.clientX),
      startY: e.clientY,
      origIn: clip.timeline_in ?? 0,
      origOut: clip.timeline_out ?? 0,
      len: (clip.timeline_out ?? 0) - (clip.timeline_in ?? 0),
      moved: false,
      ripple: e.shiftKey && mode !== "move",
      duplicate: alt && mode === "move",
      variant: mode === "move" && !alt && (s.tool === "slip" || s.tool === "slide") ? s.tool : null,
      movingIds: travelling,
      targets: snapTargets(s.timeline, { excludeIds: travelling, playheadFrame: usePlayback.getState().playheadFrame }),
      sIn: typeof clip.source_in === "number" ? clip.source_in : null,
      sOut: typeof clip.source_out === "number" ? clip.source_out : null,
      speed: typeof clip.speed === "number" && clip.speed > 0 ? clip.speed : 1,
    };
    drag.current = d;
    editorView.beginGesture();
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
        if (vp.scrollLeft !== before) onMove(lastEvent);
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
      if (Math.abs(x - cur.startX) > 0.5 || (cur.mode === "move" && Math.abs(ev.clientY - cur.startY) > 0.5)) cur.moved = true;
      if (!cur.moved) return;
      const live = useEditor.getState().snapping && !ev.shiftKey;
      const z = useEditor.getState().zoom;
      const snap = (f: number) => (live ? snapFrame(f, cur.targets, fps, z, SNAP_PX) : f);
      const frame = xToFrame(x, fps, z);
      if (cur.mode === "move") {
        const dframes = frame - xToFrame(cur.startX, fps, z);
        const raw = cur.origIn + dframes;
        const newIn = live && !cur.variant ? snapMoveIn(raw, cur.len, cur.targets, fps, z, SNAP_PX) : Math.max(0, raw);
        const row = cur.variant ? null : rowAtY(ev.clientY);
        const trackId = row && (row.track.kind ?? "video") === cur.kind && row.track.id ? row.track.id : cur.trackId;
        setGhost({ clipId: cur.clipId, in: newIn, out: newIn + cur.len, trackId });
      } else if (cur.mode === "trim-l") {
        const rail = cur.sIn === null ? 0 : Math.max(0, cur.origIn - Math.floor(cur.sIn / cur.speed));
        const newIn = Math.min(cur.origOut - 1, Math.max(rail, snap(frame)));
        const sIn = cur.sIn === null ? undefined : Math.max(0, cur.sIn + Math.round((newIn - cur.origIn) * cur.speed));
        setGhost({ clipId: cur.clipId, in: newIn, out: cur.origOut, trackId: cur.trackId, sIn });
      } else {
        const newOut = Math.max(cur.origIn + 1, snap(frame));
        const sOut = cur.sOut === null ? undefined : cur.sOut + Math.round((newOut - cur.origOut) * cur.speed);
        setGhost({ clipId: cur.clipId, in: cur.origIn, out: newOut, trackId: cur.trackId, sOut });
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
          if (committed && !cur.moved && ev) editorView.select(cur.clipId, { additive: ev.shiftKey || ev.ctrlKey || ev.metaKey });
          return;
        }
        void commitDrag(cur, g).finally(finished);
      },
    });
  };

  const commitDrag = async (d: Drag, g: Ghost) => {
    if (d.mode === "move") {
      const delta = g.in - d.origIn;
      if (d.variant === "slip") return editorCommands.slipClip(d.clipId, delta);
      if (d.variant === "slide") return editorCommands.slideClip(d.clipId, delta);
      const partners = linkGroupIds(useEditor.getState().timeline!, d.clipId);
      const selectionMove = d.movingIds.filter((id) => !partners.includes(id)).length > 0;
      if (selectionMove && g.trackId === d.trackId && !d.duplicate) return editorCommands.moveSelectionBy(d.movingIds, delta);
      if (delta === 0 && g.trackId === d.trackId) return null;
      return editorCommands.moveClip(d.clipId, {
        toTimelineIn: g.in,
        toTrack: g.trackId !== d.trackId ? g.trackId : undefined,
        duplicate: d.duplicate,
        ignoreLinks: d.duplicate,
      });
    }
    if (d.mode === "trim-l") {
      if (g.in === d.origIn) return null;
      if (d.ripple) return editorCommands.rippleTrim(d.clipId, "head", g.in);
      return editorCommands.trimClip(d.clipId, { timeline_in: g.in, ...(g.sIn !== undefined ? { source_in: g.sIn } : {}) });
    }
    if (g.out === d.origOut) return null;
    if (d.ripple) return editorCommands.rippleTrim(d.clipId, "tail", g.out);
    return editorCommands.trimClip(d.clipId, { timeline_out: g.out, ...(g.sOut !== undefined ? { source_out: g.sOut } : {}) });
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
    const clipEl = target.closest<HTMLElement>("[data-clip-id]");
    e.preventDefault();
    if (!clipEl) {
      if (tool !== "razor") startMarquee(e);
      return;
    }
    const found = findClip(timeline, clipEl.dataset.clipId!);
    if (!found) return;
    const edge = target.closest<HTMLElement>("[data-edge]")?.dataset.edge;
    if (edge && !e.altKey) return startClipDrag(e, found.clip, found.track, edge === "l" ? "trim-l" : "trim-r");
    if (tool === "razor") {
      const f = razorFrame(found.clip, xToFrame(contentX(e.clientX), fps, zoom));
      if (f !== null && found.clip.id) void editorCommands.splitClip(found.clip.id, f);
      return;
    }
    if (tool === "roll") return startRoll(e, found.clip, found.track);
    startClipDrag(e, found.clip, found.track, "move");
  };

  const onContextMenu = (e: React.MouseEvent) => {
    const clipEl = (e.target as HTMLElement).closest<HTMLElement>("[data-clip-id]");
    if (!clipEl) return;
    e.preventDefault();
    const id = clipEl.dataset.clipId!;
    if (!useEditor.getState().selectedIds.includes(id)) editorView.select(id);
    setMenu({ x: e.clientX, y: e.clientY, clipId: id });
  };

  // ---- ruler: scrub, Shift marks a range ----
  const onRulerDown = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const frameAt = (clientX: number) => Math.max(0, xToFrame(contentX(clientX), fps, useEditor.getState().zoom));
    const from = frameAt(e.clientX);
    if (e.shiftKey) {
      followPointer(e.pointerId, {
        move: (ev) => editorView.setSelectedRange({ startFrame: from, endFrame: frameAt(ev.clientX) }),
        end: (ev) => {
          if (ev) editorView.setSelectedRange({ startFrame: from, endFrame: frameAt(ev.clientX) });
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

  const onWheel = (e: React.WheelEvent) => {
    if (e.ctrlKey || e.metaKey) {
      e.preventDefault();
      editorView.setZoom(zoom * (e.deltaY < 0 ? 1.15 : 1 / 1.15));
    }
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
          {t.icon}
        </button>
      ))}
      <span className="tl-sep" />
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
      <button type="button" className="tl-tool" title="Zoom out" aria-label="zoom out" onClick={() => editorView.setZoom(zoom / 1.3)}>
        −
      </button>
      <button type="button" className="tl-tool tl-fit" title="Fit" onClick={fit}>
        Fit
      </button>
      <button type="button" className="tl-tool" title="Zoom in" aria-label="zoom in" onClick={() => editorView.setZoom(zoom * 1.3)}>
        +
      </button>
      <PlayheadClock fps={fps} />
      {notice && (
        <span className="tl-notice" role="status" title={notice}>
          {notice}
        </span>
      )}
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
  const selectedSet = new Set(selectedIds);

  return (
    <Pane title="Timeline" className="timeline-pane" bodyClassName="timeline-body tl-body" actions={toolbar}>
      <div className="tl-main">
        <div className="tl-headers" ref={headers} style={{ width: HEADER_W }}>
          <div className="tl-corner" style={{ height: RULER_H }} />
          {rows.map((r) => (
            <TrackHeader key={r.track.id ?? r.index} row={r} />
          ))}
        </div>
        <div
          className={`tl-viewport tool-${tool}`}
          ref={viewport}
          onScroll={(e) => {
            if (headers.current) headers.current.scrollTop = e.currentTarget.scrollTop;
          }}
          onWheel={onWheel}
        >
          <div className="tl-content" style={{ width: contentW }}>
            <Ruler fps={fps} zoom={zoom} width={contentW} onPointerDown={onRulerDown} />
            <div
              className="tl-lanes"
              ref={lanes}
              style={{ height: Math.max(contentH, 40) }}
              onPointerDown={onLanesDown}
              onContextMenu={onContextMenu}
              aria-label="timeline lanes"
            >
              {rows.map((r) => (
                <Lane
                  key={r.track.id ?? r.index}
                  row={r}
                  fps={fps}
                  zoom={zoom}
                  selected={r.track.clips.filter((c) => c.id && selectedSet.has(c.id)).map((c) => c.id!).join(" ")}
                  dragging={ghost?.clipId ?? null}
                />
              ))}
              {rows.length === 0 && <div className="tl-no-tracks">Empty — no tracks.</div>}
              {gap && gapRow && (
                <div
                  className="tl-gap"
                  aria-label="selected gap"
                  style={{
                    left: frameToX(gap.start, fps, zoom),
                    width: frameToX(gap.end - gap.start, fps, zoom),
                    top: gapRow.top + LABEL_H,
                    height: gapRow.laneH,
                  }}
                />
              )}
              {ghost && ghostRow && (
                <div
                  className="tl-ghost"
                  style={{
                    left: frameToX(ghost.in, fps, zoom),
                    width: Math.max(2, frameToX(ghost.out - ghost.in, fps, zoom)),
                    top: ghostRow.top + LABEL_H,
                    height: ghostRow.laneH,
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
      </div>
      {menu && <ClipMenu menu={menu} onClose={() => setMenu(null)} />}
    </Pane>
  );
}

function PlayheadClock({ fps }: { fps: number }) {
  const frame = usePlayback((s) => Math.round(s.playheadFrame));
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
      style={{ left: frameToX(range.startFrame, fps, zoom), width: frameToX(range.endFrame - range.startFrame, fps, zoom) }}
    />
  );
}

function rulerStep(zoom: number): number {
  for (const s of [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600]) if (s * zoom >= 64) return s;
  return 1200;
}

const Ruler = memo(function Ruler({
  fps,
  zoom,
  width,
  onPointerDown,
}: {
  fps: number;
  zoom: number;
  width: number;
  onPointerDown: (e: ReactPointerEvent) => void;
}) {
  const step = rulerStep(zoom);
  const labels: number[] = [];
  for (let s = 0; s * zoom < width; s += step) labels.push(s);
  const fmt = (s: number) => (s >= 60 ? `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, "0")}` : `${s}s`);
  return (
    <div
      className="tl-ruler"
      style={{ height: RULER_H, backgroundSize: `${step * zoom}px 9px, ${(step * zoom) / 5}px 4px, auto` }}
      onPointerDown={onPointerDown}
      aria-label="timeline ruler"
      data-fps={fps}
    >
      {labels.map((s) => (
        <span key={s} className="tl-ruler-label" style={{ left: s * zoom + 3 }}>
          {fmt(s)}
        </span>
      ))}
    </div>
  );
});

const TrackHeader = memo(function TrackHeader({ row }: { row: Row }) {
  const t = row.track;
  const kind = t.kind ?? "video";
  const flag = (name: string, on: boolean, icons: [string, string], titles: [string, string], patch: Record<string, boolean>, tone: string) => (
    <button
      type="button"
      className={`tl-flag${on ? ` on ${tone}` : ""}`}
      aria-label={`${name} ${row.label}`}
      aria-pressed={on}
      title={on ? titles[0] : titles[1]}
      onClick={() => t.id && void editorCommands.setTracks([{ trackId: t.id, ...patch }])}
    >
      {on ? icons[0] : icons[1]}
    </button>
  );
  const syncLocked = t.sync_locked !== false;
  return (
    <div className={`tl-header kind-${kind}`} style={{ height: row.height }}>
      <span className="tl-header-label">
        <span className="tl-header-icon">{kind === "audio" ? "🎵" : kind === "text" ? "🅣" : "🎬"}</span>
        {row.label}
      </span>
      <span className="tl-header-flags">
        {kind === "audio"
          ? flag("mute", t.mute === true, ["🔇", "🔊"], ["Unmute", "Mute"], { mute: t.mute !== true }, "red")
          : flag("hide", t.hidden === true, ["🙈", "👁"], ["Show", "Hide"], { hidden: t.hidden !== true }, "red")}
        {flag(
          "sync lock",
          !syncLocked,
          ["🔓", "🔒"],
          ["Sync released: ripple edits leave this track in place — click to lock", "Sync locked: ripple edits shift this track to stay aligned — click to release"],
          { sync_locked: !syncLocked },
          "amber",
        )}
        {flag("lock", t.locked === true, ["🔏", "✎"], ["Locked: every edit on this track is refused — click to unlock", "Lock the track (refuses every edit to its clips)"], { locked: t.locked !== true }, "red")}
        {flag("solo", t.solo === true, ["S", "S"], ["Soloed", "Solo this track"], { solo: t.solo !== true }, "amber")}
      </span>
    </div>
  );
});

const Lane = memo(function Lane({
  row,
  fps,
  zoom,
  selected,
  dragging,
}: {
  row: Row;
  fps: number;
  zoom: number;
  selected: string;
  dragging: string | null;
}) {
  const names = useMemo(() => new Set(selected.split(" ")), [selected]);
  const kind = row.track.kind ?? "video";
  return (
    <div
      className={`tl-row kind-${kind}${row.track.locked ? " locked" : ""}${row.track.hidden || row.track.mute ? " muted" : ""}`}
      style={{ top: row.top, height: row.height }}
      data-track-id={row.track.id}
      data-tavro-drop="track"
      aria-label={`track ${row.label}`}
    >
      <div className="tl-row-strip" style={{ height: LABEL_H }} />
      <div className="tl-lane" style={{ height: row.laneH }}>
        {row.track.clips.map((c, i) => {
          const x0 = frameToX(c.timeline_in ?? 0, fps, zoom);
          const w = frameToX((c.timeline_out ?? 0) - (c.timeline_in ?? 0), fps, zoom);
          const id = c.id ?? `${row.label}:${i}`;
          const label = clipLabel(c);
          return (
            <div
              key={id}
              className={`tl-clip kind-${c.kind ?? kind}${c.id && names.has(c.id) ? " selected" : ""}${c.disabled ? " disabled" : ""}${
                dragging === c.id ? " dragging" : ""
              }`}
              style={{ left: x0, width: Math.max(1, w) }}
              data-clip-id={c.id}
              aria-label={`clip ${label}`}
              title={`${label} · ${c.timeline_in ?? 0}–${c.timeline_out ?? 0}`}
            >
              {c.transition_in && <span className="tl-transition" style={{ width: frameToX(c.transition_in.duration ?? 0, fps, zoom) }} />}
              <span className="tl-clip-label">{label}</span>
              {w > TRIM_W * 3 && (
                <>
                  <span className="tl-trim l" data-edge="l" aria-label={`trim start of ${label}`} />
                  <span className="tl-trim r" data-edge="r" aria-label={`trim end of ${label}`} />
                </>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
});

function ClipMenu({ menu, onClose }: { menu: { x: number; y: number; clipId: string }; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [onClose]);
  const clip = findClip(useEditor.getState().timeline, menu.clipId)?.clip;
  const item = (label: string, run: () => unknown) => (
    <button
      type="button"
      role="menuitem"
      className="tl-menu-item"
      onClick={() => {
        onClose();
        void run();
      }}
    >
      {label}
    </button>
  );
  const playhead = () => Math.round(usePlayback.getState().playheadFrame);
  return (
    <div className="tl-menu" role="menu" aria-label="clip options" ref={ref} style={{ left: menu.x, top: menu.y }}>
      {item("Split at playhead", () => editorCommands.splitClip(menu.clipId, playhead()))}
      {item("Duplicate", () => editorCommands.duplicateClip(menu.clipId))}
      {item("Copy", () => editorCommands.copyClip(menu.clipId))}
      {item("Paste at playhead", () => editorCommands.pasteClip())}
      <div className="tl-menu-sep" />
      {item(clip?.disabled ? "Enable" : "Disable", () => editorCommands.setClipEnabled([menu.clipId], clip?.disabled === true))}
      {item("Unlink", () => editorCommands.unlinkClips([menu.clipId]))}
      <div className="tl-menu-sep" />
      {item("Delete", () => editorCommands.deleteClips([menu.clipId]))}
      {item("Ripple delete", () => editorCommands.rippleDeleteClip(menu.clipId))}
    </div>
  );
}
