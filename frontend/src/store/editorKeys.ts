// The timeline panel's key handler: which registry entry a press fires (lib/shortcuts) and what
// it does. An entry whose guard fails does nothing and leaves the key to the page, so Ctrl+C still
// copies selected text when no clip is selected.
import { keyTakenByMenu } from "../lib/openMenus";
import { hit } from "../lib/shortcuts";
import { findClip, fpsOf } from "../lib/timeline/types";
import { editorView, useEditor, type EditorTool } from "./editor";
import { editorCommands } from "./editorCommands";
import { timelinePlayhead, usePlayback } from "./playback";

/** Runs the entry's command; false when its guard failed and nothing was done. */
type Action = (e: KeyboardEvent) => boolean;

const state = () => useEditor.getState();
/** The selected clips, or the primary clip alone when the list is empty. */
const ids = () => {
  const s = state();
  return s.selectedIds.length > 0 ? s.selectedIds : s.selection ? [s.selection] : [];
};
const withPrimary = (run: (clipId: string) => void): Action => () => {
  const primary = state().selection;
  if (!primary) return false;
  run(primary);
  return true;
};
const tool = (t: EditorTool): Action => () => {
  editorView.setTool(t);
  return true;
};
const done = (run: () => unknown): Action => () => {
  void run();
  return true;
};
const moveBy = (e: KeyboardEvent): number => (e.key === "ArrowRight" ? 1 : -1) * (e.shiftKey ? 5 : 1);
/** A frame step of the playhead (the playback store keeps it in the monitor's range). */
const stepPlayhead = (frames: number) => {
  const p = usePlayback.getState();
  p.setPlayheadFrame(Math.round(p.playheadFrame) + frames);
};

/** Tried in this order; the first entry whose keys match acts. */
export const KEY_ACTIONS: readonly [string, Action][] = [
  ["selectAll", done(() => editorView.selectAll())],
  ["redo", done(() => editorCommands.redo())],
  ["undo", done(() => editorCommands.undo())],
  ["duplicate", withPrimary((id) => void editorCommands.duplicateClip(id))],
  ["copy", withPrimary((id) => editorCommands.copyClip(id))],
  ["paste", done(() => editorCommands.pasteClip())],
  ["cut", withPrimary(() => void editorCommands.cutSelection())],
  [
    "delete",
    (e) => {
      const s = state();
      if (!s.selectedGap && ids().length === 0) return false;
      if (!s.selectedGap && e.shiftKey && s.selection) void editorCommands.rippleDeleteClip(s.selection);
      else void editorCommands.deleteSelection();
      return true;
    },
  ],
  ["split", withPrimary((id) => void editorCommands.splitClip(id, timelinePlayhead()))],
  ["snapping", done(() => editorView.toggleSnapping())],
  ["selectForwardAll", withPrimary(() => editorView.selectForward("all"))],
  ["selectForwardTrack", withPrimary(() => editorView.selectForward("track"))],
  [
    "toggleEnabled",
    () => {
      const chosen = ids();
      if (chosen.length === 0) return false;
      const s = state();
      // One state for the whole selection, taken from the primary clip.
      const primary = s.selection ? findClip(s.timeline, s.selection)?.clip : undefined;
      void editorCommands.setClipEnabled(chosen, primary?.disabled === true);
      return true;
    },
  ],
  ["trimHead", withPrimary((id) => void editorCommands.trimToPlayhead(id, "head"))],
  ["trimTail", withPrimary((id) => void editorCommands.trimToPlayhead(id, "tail"))],
  ["toolRazor", tool("razor")],
  ["toolSlip", tool("slip")],
  ["toolSlide", tool("slide")],
  ["toolRoll", tool("roll")],
  ["toolPointer", tool("pointer")],
  [
    "deselect",
    done(() => {
      editorView.select(null);
      editorView.setTool("pointer");
    }),
  ],
  ["play", done(() => window.dispatchEvent(new Event("tavro:toggle-play")))],
  ["goStart", done(() => usePlayback.getState().setPlayheadFrame(0))],
  ["goEnd", done(() => usePlayback.getState().seekEnd())],
  ["zoomIn", done(() => editorView.zoomStep(1))],
  ["zoomOut", done(() => editorView.zoomStep(-1))],
  [
    "nudge",
    (e) => {
      const chosen = ids();
      if (chosen.length > 0) void editorCommands.nudgeClips(chosen, moveBy(e));
      // With nothing selected the playhead moves instead, as a plain arrow does.
      else stepPlayhead(moveBy(e));
      return true;
    },
  ],
  [
    "step",
    (e) => {
      stepPlayhead(moveBy(e));
      return true;
    },
  ],
];

/** The registry entry a key press fires, if any (the first in handling order). */
export function shortcutFor(e: KeyboardEvent): string | undefined {
  return KEY_ACTIONS.find(([id]) => hit(e, id))?.[0];
}

// Inputs of these types take no typing, so shortcuts still fire while one has focus.
const NOT_TEXT = new Set(["range", "checkbox", "radio", "button", "submit", "reset", "color", "file"]);

export function isTextEntry(target: EventTarget | null): boolean {
  if (typeof HTMLElement === "undefined" || !(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.tagName === "TEXTAREA" || target.tagName === "SELECT") return true;
  if (target.tagName !== "INPUT") return false;
  const type = (target.getAttribute("type") ?? "text").toLowerCase();
  return !NOT_TEXT.has(type);
}

/** Window key handler while the timeline panel is mounted; true when a command acted. */
export function handleEditorKey(e: KeyboardEvent): boolean {
  // A key an open menu took is the menu's alone, and a dialog keeps the keys while it is open.
  if (e.defaultPrevented || keyTakenByMenu(e) || isTextEntry(e.target)) return false;
  if (document.querySelector("[role=dialog]")) return false;
  if (!state().projectId) return false;
  const entry = KEY_ACTIONS.find(([id]) => hit(e, id));
  if (!entry) return false;
  const [id, act] = entry;
  if (!act(e)) return false;
  if (id !== "deselect") e.preventDefault();
  return true;
}
