// The keyboard shortcuts the menus name, by id. A menu label always comes from this table, so it
// names the key that fires.
export type ShortcutId =
  | "undo"
  | "redo"
  | "cut"
  | "copy"
  | "paste"
  | "delete"
  | "duplicate"
  | "split"
  | "paneLibrary"
  | "paneInspector"
  | "paneAssistant"
  | "zoomIn"
  | "zoomOut";

export interface Shortcut {
  id: ShortcutId;
  label: string;
  description: string;
  group: "Edit" | "View";
}

export const SHORTCUTS: readonly Shortcut[] = [
  { id: "undo", label: "Ctrl+Z", description: "Undo", group: "Edit" },
  { id: "redo", label: "Ctrl+Shift+Z", description: "Redo", group: "Edit" },
  { id: "cut", label: "Ctrl+X", description: "Cut the selected clip", group: "Edit" },
  { id: "copy", label: "Ctrl+C", description: "Copy the selected clip", group: "Edit" },
  { id: "paste", label: "Ctrl+V", description: "Paste at the playhead", group: "Edit" },
  { id: "delete", label: "Del", description: "Delete the selected clip", group: "Edit" },
  { id: "duplicate", label: "Ctrl+D", description: "Duplicate the selected clip", group: "Edit" },
  { id: "split", label: "Ctrl+K", description: "Split at the playhead", group: "Edit" },
  { id: "paneLibrary", label: "Ctrl+0", description: "Show or hide the library", group: "View" },
  { id: "paneInspector", label: "Ctrl+Alt+0", description: "Show or hide the inspector", group: "View" },
  { id: "paneAssistant", label: "Ctrl+Alt+A", description: "Show or hide the assistant", group: "View" },
  { id: "zoomIn", label: "+", description: "Zoom the timeline in", group: "View" },
  { id: "zoomOut", label: "-", description: "Zoom the timeline out", group: "View" },
];

export function shortcutLabel(id: ShortcutId): string {
  return SHORTCUTS.find((s) => s.id === id)?.label ?? "";
}
