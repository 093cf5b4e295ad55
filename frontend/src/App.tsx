import { useEffect } from "react";
import { Route, Routes } from "react-router";
import { AssistantBinding } from "./components/account/AssistantBinding";
import { CloseFailedDialog } from "./components/CloseFailedDialog";
import { installCloseGuard } from "./components/closeGuard";
import { ConnectionNotice } from "./components/ConnectionNotice";
import { DialogHost } from "./components/DialogHost";
import { MenuBar } from "./components/menu/MenuBar";
import { Shell } from "./components/Shell";
import { UpdateBanner } from "./components/UpdateBanner";
import { startOsDropRouter } from "./lib/osDrop";
import { initMcp } from "./mcp/init";
import { platform } from "./platform";
import { useAppStore } from "./store/app";
import { useFollowEngineRoute } from "./store/useFollowEngineRoute";

/** Off the desktop a stray file drop must not navigate the page away. */
function preventFileDropNavigation(): () => void {
  const onDrag = (e: DragEvent) => {
    if (e.dataTransfer?.types.includes("Files")) e.preventDefault();
  };
  window.addEventListener("dragover", onDrag);
  window.addEventListener("drop", onDrag);
  return () => {
    window.removeEventListener("dragover", onDrag);
    window.removeEventListener("drop", onDrag);
  };
}

export function App() {
  useFollowEngineRoute();
  const connection = useAppStore((s) => s.connection);

  useEffect(() => {
    // In the window the host delivers file drops as paths; the page must not take the drag. In a
    // browser a file dropped outside every zone must not replace the page.
    const stopDrops = platform.inWindow ? startOsDropRouter() : preventFileDropNavigation();
    initMcp();
    const stopGuard = platform.name === "desktop" ? installCloseGuard() : () => {};
    return () => {
      stopDrops();
      stopGuard();
    };
  }, []);

  return (
    <div className="app" data-connection={connection}>
      <MenuBar />
      <UpdateBanner />
      <ConnectionNotice />
      <div className="routed">
        <Routes>
          <Route path="/" element={<Shell />} />
          <Route path="/p/:projectId" element={<Shell />} />
          <Route path="*" element={<Shell />} />
        </Routes>
      </div>
      <CloseFailedDialog />
      <AssistantBinding />
      <DialogHost />
    </div>
  );
}
