import "@fontsource-variable/inter/wght.css";
// The symbols and pictographs the interface draws (arrows, marks, 💭, 📎) come with the program:
// a machine without an emoji font would otherwise draw them as empty boxes.
import "@fontsource/noto-sans-symbols-2/400.css";
import "@fontsource/noto-emoji/400.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { App } from "./App";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { engine } from "./engine/connection";
import { installCrashWatch, noteSessionProject, type MarkerStorage } from "./observability/crashWatch";
import { initErrorReporting } from "./observability/errorReporting";
import { announceRecovery } from "./lib/recovered";
import { installGlobalErrorHandlers } from "./observability/globalErrors";
import { bindAppStore, useAppStore } from "./store/app";
import { bindCloseFailures, routeProjectId } from "./store/closeCoordinator";
import { bindContractStatus } from "./store/contract";
import { bindEditorStatus } from "./store/editorStatus";
import { bindExportJob } from "./store/exportJob";
import { loadPanesWhenReady } from "./store/panes";
import { bindPrefsStore, getPref, setPref, whenPrefsLoaded } from "./store/prefs";
import { bindProjectNotices, useProjectNotice } from "./store/projectNotice";
import { bindProjectsStore, useProjects } from "./store/projects";
import "./styles.css";

const RELEASE = `tavro-client@${__TAVRO_VERSION__}`;

// The crash-watch marker lives with the other preferences, in the engine.
const markerStorage: MarkerStorage = {
  get: getPref,
  set: (key, value) => void setPref(key, value),
  remove: (key) => void setPref(key, null),
};

// Listeners first, then the socket: the engine replays its state right after the attach.
const client = engine();
bindAppStore(client);
bindPrefsStore(client);
bindProjectsStore(client);
bindEditorStatus(client);
bindExportJob(client);
bindCloseFailures(client);
bindContractStatus(client);
bindProjectNotices(() => routeProjectId(useAppStore.getState().route), client);
loadPanesWhenReady();

initErrorReporting({ projectIds: () => useProjects.getState().projects.map((p) => p.id) });
whenPrefsLoaded(() => {
  installCrashWatch(RELEASE, markerStorage);
  noteSessionProject(routeProjectId(useAppStore.getState().route));
});
useAppStore.subscribe((s, prev) => {
  if (s.route === prev.route) return;
  noteSessionProject(routeProjectId(s.route));
  // A project's warning belongs to it: another project starts without one.
  if (routeProjectId(s.route) !== routeProjectId(prev.route)) useProjectNotice.getState().clear();
});
installGlobalErrorHandlers(window);
announceRecovery();

client.connect();

const root = document.getElementById("root");
if (!root) throw new Error("the page has no #root element");
createRoot(root).render(
  <StrictMode>
    <ErrorBoundary>
      <BrowserRouter>
        <App />
      </BrowserRouter>
    </ErrorBoundary>
  </StrictMode>,
);
