import { describe, expect, it, vi } from "vitest";
import { buildMenus, paneForKey, type MenuActions, type MenuContext } from "../../src/components/menu/menuModel";
import type { CommandId } from "../../src/lib/commandBus";

function actions(): MenuActions {
  const fn = () => vi.fn();
  return {
    newProject: fn(), openProject: fn(), saveAs: fn(), exportBundle: fn(), closeProject: fn(), exit: fn(),
    shortcuts: fn(), toggle: fn(), showAll: fn(), resetLayout: fn(), mcp: fn(), report: fn(), about: fn(), run: fn(),
  };
}

function enabledItems(ctx: MenuContext): string[] {
  return buildMenus(ctx, actions()).flatMap((m) =>
    m.entries.flatMap((e) => (e.kind === "item" && e.enabled ? [`${m.title}/${e.label}`] : [])),
  );
}

const visible = { library: true, inspector: false, chat: true };

describe("menu bar", () => {
  it("with no project open enables only what needs none", () => {
    const all = () => true;
    expect(enabledItems({ projectOpen: false, desktop: true, visible, available: all })).toEqual([
      "File/New Project…",
      "File/Open Project…",
      "File/Exit",
      "Edit/Keyboard Shortcuts…",
      "View/Hide Library",
      "View/Show Inspector",
      "View/Hide Assistant",
      "Window/Show All Panels",
      "Window/Reset Panel Layout",
      "Help/Connect an AI Agent (MCP)…",
      "Help/About ReelKite",
    ]);
  });

  it("keeps a command nobody registered disabled even with a project open", () => {
    const registered = new Set<CommandId>(["editor.undo"]);
    const enabled = enabledItems({ projectOpen: true, desktop: true, visible, available: (id) => registered.has(id) });
    expect(enabled).toContain("Edit/Undo");
    expect(enabled).not.toContain("Edit/Redo");
    expect(enabled).not.toContain("File/Export Video (.mp4)…");
    expect(enabled).toContain("File/Export Project Bundle (.zip)…");
    expect(enabled).toContain("File/Save Project As…");
    expect(enabled).toContain("File/Close Project");
    // The report goes through the chat of the open project, whichever panes are shown.
    expect(enabled).toContain("Help/Report a Problem…");
  });

  it("offers Exit and Save As only on the desktop", () => {
    const menus = buildMenus({ projectOpen: true, desktop: false, visible, available: () => true }, actions());
    const file = menus[0]!.entries.flatMap((e) => (e.kind === "item" ? [`${e.label}:${e.enabled}`] : []));
    expect(file).not.toContain("Exit:true");
    expect(file).toContain("Save Project As…:false");
  });

  it("labels Edit and View items from the shortcut table", () => {
    const menus = buildMenus({ projectOpen: true, desktop: true, visible, available: () => true }, actions());
    const shortcuts = Object.fromEntries(
      menus.flatMap((m) => m.entries.flatMap((e) => (e.kind === "item" && e.shortcut ? [[e.label, e.shortcut]] : []))),
    );
    expect(shortcuts).toMatchObject({
      Undo: "Ctrl+Z",
      Redo: "Ctrl+Shift+Z",
      "Split at Playhead": "Ctrl+K",
      "Hide Library": "Ctrl+0",
      "Show Inspector": "Ctrl+Alt+0",
      "Zoom In": "+",
      Exit: "Alt+F4",
    });
  });

  it.each([
    ["Ctrl+0", { ctrlKey: true, metaKey: false, altKey: false, code: "Digit0" }, "library"],
    ["Ctrl+Alt+0 on the keypad", { ctrlKey: true, metaKey: false, altKey: true, code: "Numpad0" }, "inspector"],
    ["Ctrl+Alt+A", { ctrlKey: true, metaKey: false, altKey: true, code: "KeyA" }, "chat"],
    ["Cmd+0", { ctrlKey: false, metaKey: true, altKey: false, code: "Digit0" }, "library"],
    ["a plain 0", { ctrlKey: false, metaKey: false, altKey: false, code: "Digit0" }, null],
    ["Ctrl+A without Alt", { ctrlKey: true, metaKey: false, altKey: false, code: "KeyA" }, null],
  ])("%s toggles %s", (_what, event, pane) => {
    expect(paneForKey(event)).toBe(pane);
  });
});
