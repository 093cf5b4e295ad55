// The desktop window's close guard. Every way out (the window's close button, File → Exit) ends
// here: with no project open the window closes at once; with edits not yet on disk the user is
// asked; otherwise the project closes through the engine (its final save) and then the window.
import { onWindowCloseRequested, windowClose, windowCloseHold } from "../engine/window";
import { captureError } from "../observability/errorReporting";
import { closeRoutedProject, useCloseCoordinator } from "../store/closeCoordinator";
import { useEditorStatus } from "../store/editorStatus";

export function installCloseGuard(): () => void {
  let allow = false;

  const forceClose = async () => {
    allow = true;
    try {
      await windowClose();
    } catch (error) {
      // The save has already run; the host still closes on a renewed request.
      captureError(error, { scope: "app.exit" });
    }
  };
  useCloseCoordinator.getState().setExitHandler(forceClose);

  const onRequest = async () => {
    // Answer first, so the host knows the page is alive and leaves the close to it.
    windowCloseHold().catch(() => {});
    if (allow) {
      await forceClose();
      return;
    }
    const coordinator = useCloseCoordinator.getState();
    if (coordinator.pending) {
      // The question is already up: quitting is now where it leads.
      coordinator.setPending({ ...coordinator.pending, exit: true });
      return;
    }
    const { projectId, dirty } = useEditorStatus.getState();
    if (!projectId) {
      await forceClose();
      return;
    }
    if (dirty) {
      coordinator.setPending({ failedId: projectId, target: null, exit: true, kind: "unsaved" });
      return;
    }
    let ok = false;
    try {
      ok = (await closeRoutedProject()).ok;
    } catch (error) {
      captureError(error, { scope: "app.exit" });
    }
    if (ok) await forceClose();
    else useCloseCoordinator.getState().setPending({ failedId: projectId, target: null, exit: true, kind: "failed" });
  };

  const stop = onWindowCloseRequested(() => void onRequest());
  return () => {
    stop();
    useCloseCoordinator.getState().setExitHandler(null);
  };
}
