// The five menus as data: every item's label, shortcut label, whether it is enabled and what it
// does. The menu bar renders this; tests read it.
import { BRAND } from "../../lib/brand";
import type { CommandId } from "../../lib/commandBus";
import { shortcutLabel } from "../../lib/shortcuts";
import type { PaneId, PaneVisibility } from "../../store/panes";

export interface MenuContext {
  /** An active project exists. */
  projectOpen: boolean;
  /** Inside the desktop host. */
  desktop: boolean;
  visible: PaneVisibility;
  /** Whether a bus command is registered and can run now. */
  available(id: CommandId): boolean;
}

export interface MenuActions {
  newProject(): void;
  openProject(): void;
  saveAs(): void;
  exportBundle(): void;
  closeProject(): void;
  exit(): void;
  shortcuts(): void;
  toggle(pane: PaneId): void;
  showAll(): void;
  resetLayout(): void;
  mcp(): void;
  report(): void;
  about(): void;
  run(command: CommandId): void;
}

export type MenuEntry =
  | { kind: "item"; label: string; shortcut?: string; enabled: boolean; action(): void }
  | { kind: "separator" };

export interface MenuModel {
  title: string;
  entries: MenuEntry[];
}

const SEP: MenuEntry = { kind: "separator" };

function item(label: string, enabled: boolean, action: () => void, shortcut?: string): MenuEntry {
  return shortcut ? { kind: "item", label, enabled, action, shortcut } : { kind: "item", label, enabled, action };
}

export function buildMenus(ctx: MenuContext, act: MenuActions): MenuModel[] {
  const open = ctx.projectOpen;
  const bus = (id: CommandId) => open && ctx.available(id);
  const paneItem = (pane: PaneId, label: string, shortcut: string) =>
    item(`${ctx.visible[pane] ? "Hide" : "Show"} ${label}`, true, () => act.toggle(pane), shortcut);

  const file: MenuEntry[] = [
    item("New Project…", true, act.newProject, "Ctrl+N"),
    item("Open Project…", true, act.openProject, "Ctrl+O"),
    item("Save Project As…", open && ctx.desktop, act.saveAs),
    SEP,
    item("Import Media…", bus("import.media"), () => act.run("import.media")),
    item("Import Media (copy into project)…", bus("import.mediaCopy") && ctx.desktop, () => act.run("import.mediaCopy")),
    SEP,
    item("Export Video (.mp4)…", bus("export.openDialog"), () => act.run("export.openDialog")),
    item("Export Project Bundle (.zip)…", open, act.exportBundle),
    SEP,
    item("Close Project", open, act.closeProject),
  ];
  if (ctx.desktop) file.push(SEP, item("Exit", true, act.exit, "Alt+F4"));

  return [
    { title: "File", entries: file },
    {
      title: "Edit",
      entries: [
        item("Undo", bus("editor.undo"), () => act.run("editor.undo"), shortcutLabel("undo")),
        item("Redo", bus("editor.redo"), () => act.run("editor.redo"), shortcutLabel("redo")),
        SEP,
        item("Cut", bus("editor.cut"), () => act.run("editor.cut"), shortcutLabel("cut")),
        item("Copy", bus("editor.copy"), () => act.run("editor.copy"), shortcutLabel("copy")),
        item("Paste", bus("editor.paste"), () => act.run("editor.paste"), shortcutLabel("paste")),
        item("Delete", bus("editor.delete"), () => act.run("editor.delete"), shortcutLabel("delete")),
        SEP,
        item("Duplicate", bus("editor.duplicate"), () => act.run("editor.duplicate"), shortcutLabel("duplicate")),
        item("Split at Playhead", bus("editor.split"), () => act.run("editor.split"), shortcutLabel("split")),
        SEP,
        item("Keyboard Shortcuts…", true, act.shortcuts),
      ],
    },
    {
      title: "View",
      entries: [
        paneItem("library", "Library", shortcutLabel("paneLibrary")),
        paneItem("inspector", "Inspector", shortcutLabel("paneInspector")),
        paneItem("chat", "Assistant", shortcutLabel("paneAssistant")),
        SEP,
        item("Zoom In", bus("editor.zoomIn"), () => act.run("editor.zoomIn"), shortcutLabel("zoomIn")),
        item("Zoom Out", bus("editor.zoomOut"), () => act.run("editor.zoomOut"), shortcutLabel("zoomOut")),
      ],
    },
    {
      title: "Window",
      entries: [item("Show All Panels", true, act.showAll), item("Reset Panel Layout", true, act.resetLayout)],
    },
    {
      title: "Help",
      entries: [
        item("Report a Problem…", open, act.report),
        item("Connect an AI Agent (MCP)…", true, act.mcp),
        item(`About ${BRAND.displayName}`, true, act.about),
      ],
    },
  ];
}

/** Which pane a key press toggles: Ctrl (or ⌘) with 0 or Alt+0 or Alt+A, by physical key. */
export function paneForKey(e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "altKey" | "code">): PaneId | null {
  if (!e.ctrlKey && !e.metaKey) return null;
  if (e.altKey && e.code === "KeyA") return "chat";
  if (e.code === "Digit0" || e.code === "Numpad0") return e.altKey ? "inspector" : "library";
  return null;
}
