// The manual editor's state for the routed project: the timeline mirror as the engine last
// published it (with its revision), the selections, zoom and row heights, the clipboard and the
// panel's tool. The engine owns the document: edits go out as commands (store/editorCommands) and
// come back only through the timeline event. The playhead lives in store/playback.
import { create } from "zustand";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";
import { loadTimeline, onTimeline, pushEditorContext, type TimelineEvent, type TimelineSnapshot } from "../engine/editor";
import { messageOf } from "../lib/errors";
import { applyTimelineDelta, shareUnchanged } from "../lib/timeline/delta";
import type { EditorStatus } from "../engine/editorStatus";
import { gapAt, linkGroupIds } from "../lib/timeline/gaps";
import { DEFAULT_ZOOM, MAX_ZOOM, MIN_ZOOM, ZOOM_STEP, totalFrames } from "../lib/timeline/geometry";
import type { Clip, Timeline } from "../lib/timeline/types";
import { bindEditorMedia } from "./editorMedia";
import { useEditorStatus } from "./editorStatus";
import { timelinePlayhead, usePlayback } from "./playback";

export type EditorTool = "pointer" | "razor" | "slip" | "slide" | "roll";

export interface ClipboardEntry {
  /** The project the clip was copied in: its media ids mean nothing in another. */
  projectId: string;
  clip: Clip;
  trackId: string;
  trackKind: string;
}

export interface EditorState {
  projectId: string | null;
  timeline: Timeline | null;
  revision: number;
  /** The anchor of the clip selection: the target of single-clip commands. */
  selection: string | null;
  selectedIds: string[];
  selectedGap: { trackId: string; atFrame: number } | null;
  selectedRange: { startFrame: number; endFrame: number } | null;
  zoom: number;
  trackScale: { video: number; audio: number };
  loading: boolean;
  error: string | null;
  /** A pointer gesture runs: publications wait in `pending` so a drag is not disturbed. */
  gestureActive: boolean;
  pending: TimelineSnapshot | null;
  clipboard: ClipboardEntry | null;
  tool: EditorTool;
  snapping: boolean;
}

const initial: EditorState = {
  projectId: null,
  timeline: null,
  revision: -1,
  selection: null,
  selectedIds: [],
  selectedGap: null,
  selectedRange: null,
  zoom: DEFAULT_ZOOM,
  trackScale: { video: 1, audio: 1 },
  loading: false,
  error: null,
  gestureActive: false,
  pending: null,
  clipboard: null,
  tool: "pointer",
  snapping: true,
};

export const useEditor = create<EditorState>()(() => ({ ...initial }));

// The live timeline's end bounds the playhead (the playback store applies it again at once).
useEditor.subscribe((s, prev) => {
  if (s.timeline !== prev.timeline) usePlayback.getState().setTimelineEnd(s.timeline ? totalFrames(s.timeline) : null);
});

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Every clip-selection result passes through here, so a clip and a gap are never both selected. */
function clipSel(ids: string[], anchor: string | null) {
  return { selectedIds: ids, selection: anchor, selectedGap: null };
}

function unique(ids: string[]): string[] {
  return [...new Set(ids)];
}

export const editorView = {
  select(clipId: string | null, opts: { additive?: boolean } = {}) {
    const s = useEditor.getState();
    if (clipId === null || !s.timeline) {
      useEditor.setState(clipSel([], null));
      return;
    }
    const group = linkGroupIds(s.timeline, clipId);
    if (!opts.additive) {
      useEditor.setState(clipSel(group, clipId));
      return;
    }
    if (s.selectedIds.includes(clipId)) {
      const rest = s.selectedIds.filter((id) => !group.includes(id));
      useEditor.setState(clipSel(rest, rest[rest.length - 1] ?? null));
    } else {
      useEditor.setState(clipSel(unique([...s.selectedIds, ...group]), clipId));
    }
  },
  selectAll() {
    const t = useEditor.getState().timeline;
    const ids = (t?.tracks ?? []).flatMap((tr) => tr.clips.map((c) => c.id).filter((id): id is string => !!id));
    useEditor.setState(clipSel(ids, ids[ids.length - 1] ?? null));
  },
  selectMany(ids: string[]) {
    const t = useEditor.getState().timeline;
    const all = t ? unique(ids.flatMap((id) => linkGroupIds(t, id))) : [];
    useEditor.setState(clipSel(all, all[all.length - 1] ?? null));
  },
  selectForward(scope: "track" | "all") {
    const s = useEditor.getState();
    if (!s.timeline || !s.selection) return;
    let anchorTrack = -1;
    let anchorIn = 0;
    s.timeline.tracks.forEach((t, i) =>
      t.clips.forEach((c) => {
        if (c.id === s.selection) {
          anchorTrack = i;
          anchorIn = c.timeline_in ?? 0;
        }
      }),
    );
    if (anchorTrack < 0) return;
    const ids: string[] = [];
    s.timeline.tracks.forEach((t, i) => {
      if (scope === "track" && i !== anchorTrack) return;
      for (const c of t.clips) if (c.id && (c.timeline_in ?? 0) >= anchorIn) ids.push(c.id);
    });
    useEditor.setState(clipSel(ids, ids[ids.length - 1] ?? s.selection));
  },
  selectGap(trackId: string, frame: number) {
    const t = useEditor.getState().timeline;
    const gap = t ? gapAt(t, trackId, frame) : null;
    useEditor.setState({
      selection: null,
      selectedIds: [],
      selectedGap: gap ? { trackId, atFrame: frame } : null,
    });
  },
  setSelectedRange(range: { startFrame: number; endFrame: number } | null) {
    if (!range) {
      useEditor.setState({ selectedRange: null });
      return;
    }
    const start = Math.max(0, Math.round(Math.min(range.startFrame, range.endFrame)));
    const end = Math.max(start, Math.round(Math.max(range.startFrame, range.endFrame)));
    useEditor.setState({ selectedRange: end > start ? { startFrame: start, endFrame: end } : null });
  },
  setZoom(pxPerSec: number) {
    if (Number.isFinite(pxPerSec)) useEditor.setState({ zoom: clamp(pxPerSec, MIN_ZOOM, MAX_ZOOM) });
  },
  /** One step in (+1) or out (-1). */
  zoomStep(direction: 1 | -1) {
    editorView.setZoom(useEditor.getState().zoom * ZOOM_STEP ** direction);
  },
  setTrackScale(kind: "video" | "audio", factor: number) {
    const s = useEditor.getState();
    useEditor.setState({ trackScale: { ...s.trackScale, [kind]: clamp(factor, 0.5, 3) } });
  },
  setTool(tool: EditorTool) {
    useEditor.setState({ tool });
  },
  toggleSnapping() {
    useEditor.setState((s) => ({ snapping: !s.snapping }));
  },
  beginGesture() {
    useEditor.setState({ gestureActive: true });
  },
  /** Ends a gesture however it ended; a publication held back meanwhile is shown now. */
  endGesture() {
    const { pending } = useEditor.getState();
    useEditor.setState({ gestureActive: false, pending: null });
    if (pending) install(pending);
  },
};

/** Drops ids that no longer exist so single-clip commands never target a deleted clip. */
function pruneSelection(timeline: Timeline) {
  const s = useEditor.getState();
  // Nothing selected, nothing to drop: a long timeline is not walked on every change.
  if (s.selectedIds.length === 0) return {};
  const present = new Set(timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)));
  const ids = s.selectedIds.filter((id) => present.has(id));
  if (ids.length === s.selectedIds.length) return {};
  return clipSel(ids, s.selection && present.has(s.selection) ? s.selection : ids[ids.length - 1] ?? null);
}

/** The newest state known: a publication held back during a gesture, else the one shown. */
function latest(): { timeline: Timeline | null; revision: number } {
  const s = useEditor.getState();
  return s.pending ?? { timeline: s.timeline, revision: s.revision };
}

function install(snapshot: TimelineSnapshot) {
  const s = useEditor.getState();
  const known = latest();
  if (snapshot.projectId !== s.projectId || snapshot.revision < known.revision) return;
  // Unchanged clips keep their objects, so only the changed clip boxes render again.
  const timeline = shareUnchanged(known.timeline, snapshot.timeline);
  if (s.gestureActive) {
    useEditor.setState({ pending: { ...snapshot, timeline } });
    return;
  }
  if (timeline === s.timeline && snapshot.revision === s.revision) return;
  useEditor.setState({ timeline, revision: snapshot.revision, ...pruneSelection(timeline) });
}

/** A published change: a delta applies to the state it was made from; otherwise load it whole. */
function receive(event: TimelineEvent, client: EngineClient) {
  const s = useEditor.getState();
  if (event.projectId !== s.projectId) return;
  if ("timeline" in event) {
    install(event);
    return;
  }
  const known = latest();
  if (event.revision <= known.revision) return;
  if (known.timeline && event.base === known.revision) {
    try {
      install({ projectId: event.projectId, revision: event.revision, timeline: applyTimelineDelta(known.timeline, event.delta) });
      return;
    } catch {
      // Falls through: the copy held here is not the one the engine diffed against.
    }
  }
  // A change was missed (a dropped connection, a load still on its way): the load catches up.
  if (!s.loading) void reload(event.projectId, client);
}

let reloadSeq = 0;
/** Loads the whole timeline again for the project shown, keeping selections and view. */
async function reload(projectId: string, client: EngineClient) {
  const seq = ++reloadSeq;
  const loads = loadSeq;
  try {
    const snapshot = await loadTimeline(projectId, client);
    if (seq !== reloadSeq || loads !== loadSeq) return;
    install(snapshot);
  } catch {
    // The next change or attach tries again.
  }
}

let loadSeq = 0;

/**
 * An opened project starts with a fresh view, also when it is the one closed a moment ago: zoom,
 * row heights, the tool, snapping and the clipboard live as long as the project stays open.
 */
async function load(projectId: string, client: EngineClient) {
  const seq = ++loadSeq;
  useEditor.setState({
    zoom: initial.zoom,
    trackScale: initial.trackScale,
    tool: initial.tool,
    snapping: initial.snapping,
    projectId,
    timeline: null,
    revision: -1,
    loading: true,
    error: null,
    selection: null,
    selectedIds: [],
    selectedGap: null,
    selectedRange: null,
    pending: null,
    gestureActive: false,
    clipboard: null,
  });
  usePlayback.getState().setPlayheadFrame(0);
  try {
    const snapshot = await loadTimeline(projectId, client);
    if (seq !== loadSeq) return;
    useEditor.setState({ loading: false });
    install(snapshot);
  } catch (error) {
    if (seq !== loadSeq) return;
    useEditor.setState({ loading: false, error: messageOf(error) });
  }
}

function followStatus(status: EditorStatus, client: EngineClient) {
  const s = useEditor.getState();
  if (!status.projectId || !status.loaded) {
    if (s.projectId !== null) {
      loadSeq++;
      useEditor.setState({ ...initial });
    }
    return;
  }
  if (status.projectId !== s.projectId) void load(status.projectId, client);
}

let bound: (() => void) | null = null;

/**
 * Follows the routed project: loads its timeline when its document opens and mirrors every change.
 * Idempotent: the panels that read the store call it when they mount.
 */
export function bindEditor(client: EngineClient = engine()): () => void {
  if (bound) return bound;
  const offTimeline = onTimeline((event) => receive(event, client), client);
  // Changes published while the socket was down are lost: a (re)attach loads the whole state.
  const offAttach = client.onAttached(() => {
    const { projectId, timeline } = useEditor.getState();
    if (projectId && timeline) void reload(projectId, client);
  });
  const offStatus = useEditorStatus.subscribe((status) => followStatus(status, client));
  followStatus(useEditorStatus.getState(), client);
  const offContext = bindEditorContext(client);
  const offMedia = bindEditorMedia(client, {
    current: () => useEditor.getState().projectId,
    subscribe: (listener) => useEditor.subscribe(listener),
  });
  bound = () => {
    offTimeline();
    offAttach();
    offStatus();
    offContext();
    offMedia();
    bound = null;
  };
  return bound;
}

/**
 * Pushes the playhead, selection, range and gap to the engine whenever they change, at most once
 * per animation frame: during playback the playhead changes every frame and the tools only need
 * the latest.
 */
function bindEditorContext(client: EngineClient): () => void {
  let scheduled = false;
  let last = "";
  const flush = () => {
    scheduled = false;
    const s = useEditor.getState();
    if (!s.projectId) return;
    const context = {
      projectId: s.projectId,
      playheadFrame: timelinePlayhead(),
      selectedClipIds: s.selectedIds,
      selectedRange: s.selectedRange,
      selectedGap: s.selectedGap,
    };
    const text = JSON.stringify(context);
    if (text === last) return;
    last = text;
    void pushEditorContext(context, client).catch(() => undefined);
  };
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(flush);
    else setTimeout(flush, 16);
  };
  const offA = useEditor.subscribe(schedule);
  const offB = usePlayback.subscribe(schedule);
  return () => {
    offA();
    offB();
  };
}
