// Every keyboard shortcut of the timeline editor, once: the key combinations that fire an entry
// and the label menus print come from the same rows.
import { editorCommands } from "./editorCommands";
import { editorView, useEditor, type EditorTool } from "./editor";
import { usePlayback } from "./playback";
import { totalFrames } from "../lib/timeline/geometry";
import { findClip } from "../lib/timeline/types";

export interface Combo {
  key: string;
  ctrl?: boolean;
  alt?: boolean;
  /** true: Shift must be held; false: must not; "any": either. Absent means false. */
  shift?: boolean | "any";
}

export interface EditorShortcut {
  id: string;
  label: string;
  combos: Combo[];
  run(event: KeyboardEvent): void;
}

const ids = () => useEditor.getState().selectedIds;
const anchor = () => useEditor.getState().selection;
const tool = (t: EditorTool) => () => editorView.setTool(t);
const step = (frames: number) => {
  const p = usePlayback.getState();
  p.setPlayheadFrame(Math.round(p.playheadFrame) + frames);
};

export const EDITOR_SHORTCUTS: readonly EditorShortcut[] = [
  { id: "selectAll", label: "Select All", combos: [{ key: "a", ctrl: true }], run: () => editorView.selectAll() },
  { id: "undo", label: "Undo", combos: [{ key: "z", ctrl: true }], run: () => void editorCommands.undo() },
  {
    id: "redo",
    label: "Redo",
    combos: [
      { key: "z", ctrl: true, shift: true },
      { key: "y", ctrl: true },
    ],
    run: () => void editorCommands.redo(),
  },
  {
    id: "cut",
    label: "Cut",
    combos: [{ key: "x", ctrl: true }],
    run: () => {
      const a = anchor();
      if (!a) return;
      editorCommands.copyClip(a);
      void editorCommands.deleteClips(ids());
    },
  },
  {
    id: "copy",
    label: "Copy",
    combos: [{ key: "c", ctrl: true }],
    run: () => {
      const a = anchor();
      if (a) editorCommands.copyClip(a);
    },
  },
  { id: "paste", label: "Paste", combos: [{ key: "v", ctrl: true }], run: () => void editorCommands.pasteClip() },
  {
    id: "duplicate",
    label: "Duplicate",
    combos: [{ key: "d", ctrl: true }],
    run: () => {
      const a = anchor();
      if (a) void editorCommands.duplicateClip(a);
    },
  },
  {
    id: "delete",
    label: "Delete",
    combos: [
      { key: "Delete", shift: "any" },
      { key: "Backspace", shift: "any" },
    ],
    run: (e) => {
      const s = useEditor.getState();
      if (s.selectedGap) void editorCommands.rippleDeleteGap();
      else if (s.selectedIds.length === 0) return;
      else if (e.shiftKey && s.selection) void editorCommands.rippleDeleteClip(s.selection);
      else void editorCommands.deleteClips(s.selectedIds);
    },
  },
  { id: "split", label: "Split at Playhead", combos: [{ key: "k", ctrl: true }], run: () => void editorCommands.splitAtPlayhead() },
  { id: "toolPointer", label: "Selection tool", combos: [{ key: "v" }], run: tool("pointer") },
  { id: "toolRazor", label: "Razor tool", combos: [{ key: "c" }], run: tool("razor") },
  { id: "toolSlip", label: "Slip tool", combos: [{ key: "y" }], run: tool("slip") },
  { id: "toolSlide", label: "Slide tool", combos: [{ key: "u" }], run: tool("slide") },
  { id: "toolRoll", label: "Rolling Edit tool", combos: [{ key: "n" }], run: tool("roll") },
  { id: "snapping", label: "Toggle snapping", combos: [{ key: "s" }], run: () => editorView.toggleSnapping() },
  { id: "selectForwardTrack", label: "Select clips forward (this track)", combos: [{ key: "a" }], run: () => editorView.selectForward("track") },
  { id: "selectForwardAll", label: "Select clips forward (all tracks)", combos: [{ key: "a", shift: true }], run: () => editorView.selectForward("all") },
  {
    id: "toggleEnabled",
    label: "Enable / disable clip",
    combos: [{ key: "e", shift: true }],
    run: () => {
      const s = useEditor.getState();
      if (s.selectedIds.length === 0) return;
      const primary = s.selection ? findClip(s.timeline, s.selection)?.clip : undefined;
      void editorCommands.setClipEnabled(s.selectedIds, primary?.disabled === true);
    },
  },
  {
    id: "trimHead",
    label: "Trim start to playhead",
    combos: [{ key: "q" }],
    run: () => {
      const a = anchor();
      if (a) void editorCommands.trimToPlayhead(a, "head");
    },
  },
  {
    id: "trimTail",
    label: "Trim end to playhead",
    combos: [{ key: "w" }],
    run: () => {
      const a = anchor();
      if (a) void editorCommands.trimToPlayhead(a, "tail");
    },
  },
  {
    id: "nudge",
    label: "Nudge clip",
    combos: [
      { key: "ArrowLeft", alt: true, shift: "any" },
      { key: "ArrowRight", alt: true, shift: "any" },
    ],
    run: (e) => {
      const n = e.shiftKey ? 5 : 1;
      void editorCommands.nudgeClips(ids(), e.key === "ArrowLeft" ? -n : n);
    },
  },
  {
    id: "deselect",
    label: "Deselect / back to Selection tool",
    combos: [{ key: "Escape" }],
    run: () => {
      editorView.select(null);
      useEditor.setState({ selectedGap: null });
      editorView.setTool("pointer");
    },
  },
  {
    id: "play",
    label: "Play / pause",
    combos: [{ key: " " }],
    run: () => {
      const p = usePlayback.getState();
      p.setPlaying(!p.playing);
    },
  },
  { id: "goStart", label: "Go to start", combos: [{ key: "Home" }], run: () => usePlayback.getState().setPlayheadFrame(0) },
  {
    id: "goEnd",
    label: "Go to end",
    combos: [{ key: "End" }],
    run: () => usePlayback.getState().setPlayheadFrame(totalFrames(useEditor.getState().timeline)),
  },
  {
    id: "step",
    label: "Step one frame",
    combos: [
      { key: "ArrowLeft", shift: "any" },
      { key: "ArrowRight", shift: "any" },
    ],
    run: (e) => step((e.key === "ArrowLeft" ? -1 : 1) * (e.shiftKey ? 5 : 1)),
  },
  {
    id: "zoomIn",
    label: "Zoom in",
    combos: [{ key: "+", shift: "any" }, { key: "=" }],
    run: () => editorView.setZoom(useEditor.getState().zoom * 1.3),
  },
  {
    id: "zoomOut",
    label: "Zoom out",
    combos: [{ key: "-" }, { key: "_", shift: "any" }],
    run: () => editorView.setZoom(useEditor.getState().zoom / 1.3),
  },
];

function matches(combo: Combo, e: KeyboardEvent): boolean {
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key !== combo.key.toLowerCase() && e.key !== combo.key) return false;
  if ((e.ctrlKey || e.metaKey) !== (combo.ctrl === true)) return false;
  if (e.altKey !== (combo.alt === true)) return false;
  if (combo.shift !== "any" && e.shiftKey !== (combo.shift === true)) return false;
  return true;
}

/** The entry a key press fires, if any. */
export function shortcutFor(e: KeyboardEvent): EditorShortcut | undefined {
  return EDITOR_SHORTCUTS.find((s) => s.combos.some((c) => matches(c, e)));
}

function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable;
}

/** Window key handler of the workspace: keys typed into a field or under a dialog stay there. */
export function handleEditorKey(e: KeyboardEvent): boolean {
  if (e.defaultPrevented || typingTarget(e.target)) return false;
  if (document.querySelector("[role=dialog], [role=menu]")) return false;
  if (!useEditor.getState().projectId) return false;
  const entry = shortcutFor(e);
  if (!entry) return false;
  e.preventDefault();
  entry.run(e);
  return true;
}
