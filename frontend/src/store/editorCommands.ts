// The editor's edit actions. Each runs at most one engine command, so each is at most one undo
// entry; the mirror changes only through the engine's timeline event. A refused edit shows
// nothing: the document and the panel simply stay as they were.
import { editTimeline, redoTimeline, undoTimeline, type EditReceipt } from "../engine/editor";
import { gapAt } from "../lib/timeline/gaps";
import { removeKeyframe, upsertKeyframe } from "../lib/timeline/anim";
import { findClip, fpsOf, type Animatable, type Clip } from "../lib/timeline/types";
import { editorView, useEditor } from "./editor";
import { timelinePlayhead } from "./playback";

async function run(action: string, args: Record<string, unknown>): Promise<EditReceipt | null> {
  const { projectId } = useEditor.getState();
  if (!projectId) return null;
  try {
    return await editTimeline(projectId, action, args);
  } catch {
    return null;
  }
}

function playheadFrameNow(): number {
  return timelinePlayhead();
}

function selectFirstNew(receipt: EditReceipt | null) {
  const first = receipt?.ok ? receipt.new_clip_ids?.[0] : undefined;
  if (first) useEditor.setState({ selection: first, selectedIds: [first], selectedGap: null });
}

export const editorCommands = {
  async undo() {
    const { projectId } = useEditor.getState();
    if (projectId) await undoTimeline(projectId).catch(() => undefined);
  },
  async redo() {
    const { projectId } = useEditor.getState();
    if (projectId) await redoTimeline(projectId).catch(() => undefined);
  },
  moveClip(clipId: string, opts: { toTimelineIn: number; toTrack?: string; duplicate?: boolean; ignoreLinks?: boolean }) {
    const move: Record<string, unknown> = { clip_id: clipId, to_timeline_in: opts.toTimelineIn };
    if (opts.toTrack) move.to_track = opts.toTrack;
    return run(opts.duplicate ? "duplicate_to" : "move", { moves: [move], ignore_links: opts.ignoreLinks === true });
  },
  moveSelectionBy(ids: string[], delta: number) {
    if (ids.length < 2 || delta === 0) return Promise.resolve(null);
    return run("nudge", { clip_ids: ids, delta, refuse_overwrite: true });
  },
  nudgeClips(ids: string[], delta: number) {
    if (ids.length === 0) return Promise.resolve(null);
    return run("nudge", { clip_ids: ids, delta });
  },
  trimClip(clipId: string, edges: { timeline_in?: number; timeline_out?: number; source_in?: number; source_out?: number }) {
    return run("trim", { clip_id: clipId, ...edges });
  },
  trimToPlayhead(clipId: string, edge: "head" | "tail") {
    return run("trim_to_playhead", { clip_id: clipId, edge, frame: playheadFrameNow() });
  },
  rippleTrim(clipId: string, edge: "head" | "tail", frame: number) {
    return run("ripple_trim", { clip_id: clipId, edge, frame });
  },
  rollEdit(leftClipId: string, frame: number) {
    return run("roll", { clip_id: leftClipId, frame });
  },
  slipClip(clipId: string, delta: number) {
    return run("slip", { clip_id: clipId, delta });
  },
  slideClip(clipId: string, delta: number) {
    return run("slide", { clip_id: clipId, delta });
  },
  splitClip(clipId: string, atFrame: number) {
    return run("split", { clip_ids: [clipId], at: atFrame });
  },
  async deleteClips(ids: string[]) {
    if (ids.length === 0) return null;
    editorView.select(null);
    return run("delete", { clip_ids: ids });
  },
  rippleDeleteClip(clipId: string) {
    return run("ripple_delete_clip", { clip_id: clipId });
  },
  /** Resolves the clicked point now: an edit since the click may have moved the gap. */
  async rippleDeleteGap() {
    const { selectedGap, timeline } = useEditor.getState();
    if (!selectedGap || !timeline) return null;
    const gap = gapAt(timeline, selectedGap.trackId, selectedGap.atFrame);
    useEditor.setState({ selectedGap: null });
    if (!gap) return null;
    return run("ripple_delete_gap", { track_id: gap.trackId, start: gap.start, end: gap.end });
  },
  async duplicateClip(clipId: string) {
    selectFirstNew(await run("duplicate", { clip_ids: [clipId] }));
  },
  setClipEnabled(ids: string[], enabled: boolean) {
    if (ids.length === 0) return Promise.resolve(null);
    return run("set_enabled", { clip_ids: ids, enabled });
  },
  linkClips(ids: string[]) {
    if (ids.length < 2) return Promise.resolve(null);
    return run("link", { clip_ids: ids });
  },
  unlinkClips(ids: string[]) {
    if (ids.length === 0) return Promise.resolve(null);
    return run("unlink", { clip_ids: ids });
  },
  copyClip(clipId: string) {
    const { timeline, projectId } = useEditor.getState();
    const found = findClip(timeline, clipId);
    if (!found || !found.track.id || !projectId) return;
    useEditor.setState({
      clipboard: {
        projectId,
        clip: structuredClone(found.clip),
        trackId: found.track.id,
        trackKind: found.track.kind ?? "video",
      },
    });
  },
  async pasteClip(atFrame?: number) {
    const { clipboard, timeline, projectId } = useEditor.getState();
    if (!clipboard || !timeline || clipboard.projectId !== projectId) return;
    const target =
      timeline.tracks.find((t) => t.id === clipboard.trackId) ??
      timeline.tracks.find((t) => (t.kind ?? "video") === clipboard.trackKind);
    if (!target?.id) return;
    const at = atFrame ?? playheadFrameNow();
    selectFirstNew(await run("paste", { clip: clipboard.clip, track_id: target.id, at }));
  },
  setClipProperties(clipId: string, props: Record<string, unknown>) {
    return run("set_properties", { clip_ids: [clipId], props });
  },
  /** Writes one key of an animatable property (path "opacity" or "transform.scale", say). */
  setKeyframe(clipId: string, path: string, at: number, value: number, opts: { fromT?: number; ease?: string } = {}) {
    const found = findClip(useEditor.getState().timeline, clipId);
    if (!found) return Promise.resolve(null);
    const next = upsertKeyframe(readPath(found.clip, path) as Animatable | undefined, at, value, opts);
    return editorCommands.setClipProperties(clipId, writePath(found.clip, path, next));
  },
  removeKeyframeAt(clipId: string, path: string, at: number) {
    const found = findClip(useEditor.getState().timeline, clipId);
    if (!found) return Promise.resolve(null);
    const next = removeKeyframe(readPath(found.clip, path) as Animatable | undefined, at);
    return editorCommands.setClipProperties(clipId, writePath(found.clip, path, next));
  },
  setTransition(clipId: string, transition: { kind: string; duration: number; expr?: string } | null) {
    return run("set_transition", { clip_id: clipId, transition_in: transition });
  },
  setCanvas(patch: { width?: number; height?: number; fps?: number }) {
    return run("set_canvas", patch);
  },
  setTracks(patches: { trackId: string; [flag: string]: unknown }[]) {
    if (patches.length === 0) return Promise.resolve(null);
    return run("set_tracks", {
      tracks: patches.map(({ trackId, ...rest }) => ({ track_id: trackId, ...rest })),
    });
  },
  addTrack(kind: "video" | "audio" | "text") {
    return run("add_track", { kind });
  },
  removeTrack(trackId: string) {
    return run("remove_track", { track_id: trackId });
  },
  /** Cut: a clipboard copy of the anchor clip (no document change) plus one delete, one undo entry. */
  cutSelection() {
    const { selection, selectedIds } = useEditor.getState();
    if (!selection) return Promise.resolve(null);
    editorCommands.copyClip(selection);
    return editorCommands.deleteClips(selectedIds);
  },
  /** Delete: the selected gap closes; otherwise the selected clips go. */
  deleteSelection() {
    const { selectedGap, selectedIds } = useEditor.getState();
    if (selectedGap) return editorCommands.rippleDeleteGap();
    return editorCommands.deleteClips(selectedIds);
  },
  splitAtPlayhead() {
    const { selection, timeline } = useEditor.getState();
    if (!selection || !timeline) return Promise.resolve(null);
    return editorCommands.splitClip(selection, playheadFrameNow());
  },
  fps() {
    return fpsOf(useEditor.getState().timeline);
  },
};

/** A clip's value at a dotted path ("transform.position.x"). */
export function readPath(clip: Clip, path: string): unknown {
  let v: unknown = clip;
  for (const part of path.split(".")) {
    if (v === null || typeof v !== "object") return undefined;
    v = (v as Record<string, unknown>)[part];
  }
  return v;
}

/** The top-level property patch that writes `value` at `path`, keeping every sibling as stored. */
export function writePath(clip: Clip, path: string, value: unknown): Record<string, unknown> {
  const parts = path.split(".");
  const write = (obj: unknown, i: number): unknown => {
    const part = parts[i];
    if (part === undefined) return value;
    const base = obj !== null && typeof obj === "object" && !Array.isArray(obj) ? (obj as Record<string, unknown>) : {};
    return { ...base, [part]: write(base[part], i + 1) };
  };
  const top = parts[0] ?? path;
  return { [top]: write((clip as Record<string, unknown>)[top], 1) };
}
