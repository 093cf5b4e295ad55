// The single row above the workspace, on both routes: the five menus, the status indicators, and
// the dialogs and notices the menus open.
import { useEffect, useRef, useState } from "react";
import { useLocation } from "react-router";
import { projectPackBundle, bundleSavedMessage } from "../../engine/projects";
import { windowRequestClose } from "../../engine/window";
import { BRAND } from "../../lib/brand";
import { isCommandAvailable, runCommand, useCommandBus } from "../../lib/commandBus";
import { cn } from "../../lib/cn";
import { keyTakenByMenu } from "../../lib/openMenus";
import { safeFileName, saveAsDefault } from "../../lib/projectNames";
import { useMcpPanel } from "../../mcp/panelStore";
import { useChat } from "../../store/chat";
import { useAuth } from "../../store/chatAuth";
import { platform } from "../../platform";
import { pickSavePath } from "../../platform/dialogs";
import { routeProjectId, switchProject, useCloseCoordinator } from "../../store/closeCoordinator";
import { useEditorStatus } from "../../store/editorStatus";
import { usePanes } from "../../store/panes";
import { removePrefsWithPrefix } from "../../store/prefs";
import { useProjects } from "../../store/projects";
import { clearToast, showToast } from "../../store/toast";
import { ReportProblemDialog } from "../account/ReportProblemDialog";
import { ExportBadge, ExportHost } from "../export/ExportHost";
import { ImportProgress } from "../library/ImportProgress";
import { NewProjectDialog } from "../projects/NewProjectDialog";
import { OpenProjectDialog } from "../projects/OpenProjectDialog";
import { AppIcon } from "../ui/AppIcon";
import { useMenuPlacement } from "../ui/useMenuPlacement";
import { useOpenMenu } from "../ui/useOpenMenu";
import { PANEL_LAYOUT_PREFIX } from "../workspace/SplitGroup";
import { buildMenus, paneForKey, type MenuModel } from "./menuModel";
import { AboutDialog, McpOverlay, ShortcutsDialog } from "./MenuDialogs";
import { Notices } from "./Notices";
import { messageOf } from "../../lib/errors";

type OpenDialog = "new" | "open" | "about" | "shortcuts" | "report" | null;

function projectName(id: string): string {
  const { active, projects } = useProjects.getState();
  if (active?.id === id) return active.name;
  return projects.find((p) => p.id === id)?.name ?? id;
}

async function saveProjectAs(id: string): Promise<void> {
  const { active, projects } = useProjects.getState();
  const folder = active?.id === id ? active.path : projects.find((p) => p.id === id)?.path;
  const destination = await pickSavePath({ title: "Save project as", defaultPath: saveAsDefault(projectName(id), folder) });
  if (destination === null) return;
  showToast("Saving project…");
  try {
    // The engine closes the project (its final save), copies it and reopens it at its new place.
    await useProjects.getState().saveAs(id, destination);
    showToast(`Saved to ${destination}`, 4_000);
  } catch (error) {
    if (useCloseCoordinator.getState().pending) {
      clearToast();
      return;
    }
    showToast(`Save As failed: ${messageOf(error)}`, 4_000);
  }
}

async function exportBundle(id: string): Promise<void> {
  const chosen = await pickSavePath({
    title: "Export project bundle",
    defaultPath: `${safeFileName(projectName(id))}.reelkite.zip`,
    filterName: `${BRAND.displayName} project bundle`,
    extensions: ["zip"],
    bareNameHint: "a name alone saves to Downloads",
  }).catch(() => null);
  if (chosen === null) return;
  showToast("Packing project…");
  try {
    // A name alone goes to the Downloads folder, where the engine never replaces a file.
    const bare = !/[\\/]/.test(chosen);
    const report = await projectPackBundle(id, bare ? undefined : chosen);
    showToast(bundleSavedMessage(report), 4_000);
  } catch (error) {
    showToast(`Export failed: ${messageOf(error)}`, 4_000);
  }
}

async function resetPanelLayout(): Promise<void> {
  await removePrefsWithPrefix(PANEL_LAYOUT_PREFIX);
  window.location.reload();
}

export function MenuBar() {
  const { pathname } = useLocation();
  const activeId = routeProjectId(pathname);
  const [openMenu, setOpenMenu] = useState<string | null>(null);
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const bar = useRef<HTMLDivElement>(null);
  // The open menu drops from its title and is kept inside the window.
  const popup = useRef<HTMLDivElement>(null);
  useMenuPlacement(popup, openMenu === null ? null : () => popup.current?.previousElementSibling?.getBoundingClientRect() ?? null);
  const visible = usePanes((s) => s.visible);
  const mcpOpen = useMcpPanel((s) => s.open);
  // Menus re-read what the panels registered.
  useCommandBus((s) => s.commands);
  const signedIn = useAuth((s) => s.status === "unlocked");
  const dirty = useEditorStatus((s) => s.dirty && s.projectId !== null && s.projectId === activeId);
  const activeName = useProjects((s) => (activeId === null ? null : s.active?.id === activeId ? s.active.name : (s.projects.find((p) => p.id === activeId)?.name ?? null)));

  // A press outside the bar, or Escape, closes the open menu.
  useOpenMenu(openMenu !== null, () => setOpenMenu(null), [bar]);

  // The pane shortcuts, on both routes.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const pane = paneForKey(e);
      if (pane === null || keyTakenByMenu(e)) return;
      e.preventDefault();
      usePanes.getState().toggle(pane);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const menus: MenuModel[] = buildMenus(
    { projectOpen: activeId !== null, desktop: platform.name === "desktop", visible, available: isCommandAvailable },
    {
      newProject: () => setDialog("new"),
      openProject: () => setDialog("open"),
      saveAs: () => activeId && void saveProjectAs(activeId),
      exportBundle: () => activeId && void exportBundle(activeId),
      closeProject: () => void switchProject(null),
      exit: () => void windowRequestClose().catch((e: unknown) => console.warn("exit:", e)),
      shortcuts: () => setDialog("shortcuts"),
      toggle: (pane) => usePanes.getState().toggle(pane),
      showAll: () => usePanes.getState().showAll(),
      resetLayout: () => void resetPanelLayout(),
      mcp: () => useMcpPanel.getState().openPanel(),
      report: () => setDialog("report"),
      about: () => setDialog("about"),
      run: (command) => void runCommand(command),
    },
  );

  return (
    <>
      <div className="menubar" ref={bar} role="menubar" aria-label="Menu bar">
        <span className="menubar-icon" aria-hidden="true">
          <AppIcon size={16} />
        </span>
        {menus.map((menu) => (
          <div key={menu.title} className="menu">
            <button
              type="button"
              role="menuitem"
              aria-haspopup="menu"
              aria-expanded={openMenu === menu.title}
              className={cn("menu-title", openMenu === menu.title && "open")}
              onClick={() => setOpenMenu(openMenu === menu.title ? null : menu.title)}
              onPointerEnter={() => {
                if (openMenu !== null && openMenu !== menu.title) setOpenMenu(menu.title);
              }}
            >
              {menu.title}
            </button>
            {openMenu === menu.title && (
              <div ref={popup} className="menu-popup" role="menu" aria-label={menu.title}>
                {menu.entries.map((entry, i) =>
                  entry.kind === "separator" ? (
                    <div key={`sep-${i}`} className="menu-separator" role="separator" />
                  ) : (
                    <button
                      key={entry.label}
                      type="button"
                      role="menuitem"
                      className="menu-item"
                      aria-label={entry.label}
                      {...(entry.shortcut ? { "aria-keyshortcuts": entry.shortcut } : {})}
                      aria-disabled={!entry.enabled}
                      disabled={!entry.enabled}
                      onClick={() => {
                        if (!entry.enabled) return;
                        setOpenMenu(null);
                        entry.action();
                      }}
                    >
                      <span className="menu-item-label">{entry.label}</span>
                      {entry.shortcut && <span className="menu-item-shortcut">{entry.shortcut}</span>}
                    </button>
                  ),
                )}
              </div>
            )}
          </div>
        ))}
        <div className="menubar-title" aria-hidden="true">
          {activeName ?? ""}
        </div>
        <div className="menubar-status">
          <ExportBadge />
          {dirty && (
            <span className="indicator" title="Unsaved changes — saving automatically">
              <span className="indicator-dot amber" aria-hidden="true" />
              Unsaved
            </span>
          )}
          {!signedIn && (
            <button type="button" className="indicator indicator-button" title="Sign in to use AI" onClick={() => useAuth.getState().openSignIn()}>
              Sign in
            </button>
          )}
        </div>
      </div>
      {dialog === "new" && <NewProjectDialog onClose={() => setDialog(null)} onCreated={(id) => void switchProject(id)} />}
      {dialog === "open" && <OpenProjectDialog onClose={() => setDialog(null)} onOpen={(id) => void switchProject(id)} />}
      {dialog === "about" && <AboutDialog onClose={() => setDialog(null)} />}
      {dialog === "shortcuts" && <ShortcutsDialog onClose={() => setDialog(null)} />}
      <ReportProblemDialog
        open={dialog === "report"}
        onCancel={() => setDialog(null)}
        onSubmit={async (note) => {
          const ok = await useChat.getState().sendFeedback("report", { note });
          if (ok) {
            setDialog(null);
            showToast("Report sent — thank you", 3_000);
          }
          return ok;
        }}
      />
      {mcpOpen && <McpOverlay />}
      <Notices />
      <ImportProgress />
      <ExportHost />
    </>
  );
}
