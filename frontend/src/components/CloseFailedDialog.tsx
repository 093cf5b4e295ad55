// The modal that holds a close: "Save changes before quitting?" when quitting with edits that
// have not reached the disk, "Couldn't save this project" when a final save failed. It can only
// be left through its buttons.
import { projectCloseCancel, projectCloseDiscard, projectCloseRetry } from "../engine/projects";
import { confirmDestructive } from "../lib/confirm";
import { captureError } from "../observability/errorReporting";
import {
  closeRoutedProject,
  switchProject,
  useCloseCoordinator,
  type PendingClose,
} from "../store/closeCoordinator";
import { Button } from "./ui/Button";
import { Overlay } from "./ui/Overlay";

const FACES = {
  unsaved: {
    heading: "Save changes before quitting?",
    text: "This project has edits that haven't reached disk yet.",
    first: "Cancel",
    discard: "Discard changes",
    primary: "Save and quit",
    label: "unsaved changes",
  },
  failed: {
    heading: "Couldn't save this project",
    text: "The final save failed, so the project wasn't closed and your work is still here. Retry the save, discard the unsaved changes, or keep editing.",
    first: "Keep editing",
    discard: "Discard",
    primary: "Retry save",
    label: "close failed",
  },
} as const;

/** After a clean close or a discard: quit, or go where the close was heading. */
async function finish(pending: PendingClose): Promise<void> {
  const { clearPending, exitHandler } = useCloseCoordinator.getState();
  clearPending();
  if (pending.exit) {
    if (exitHandler) await exitHandler();
    return;
  }
  await switchProject(pending.target);
}

export async function primaryAction(pending: PendingClose): Promise<void> {
  const { setBusy, setPending } = useCloseCoordinator.getState();
  setBusy(true);
  let ok = false;
  try {
    ok = pending.kind === "unsaved" ? (await closeRoutedProject()).ok : (await projectCloseRetry(pending.failedId)).ok;
  } catch (error) {
    captureError(error, { scope: "app.exit" });
  }
  if (ok) {
    await finish(pending);
    return;
  }
  // A failed save before quitting becomes the failed close; a failed retry stays as it was.
  const current = useCloseCoordinator.getState().pending;
  setPending({ ...(current ?? pending), kind: "failed" });
  setBusy(false);
}

export async function discardAction(pending: PendingClose): Promise<void> {
  const yes = await confirmDestructive("Discard unsaved changes and close this project? This can't be undone.");
  if (!yes) return;
  const { setBusy } = useCloseCoordinator.getState();
  setBusy(true);
  try {
    // Unsaved edits at the quit question go with the project, nothing written; after a failed
    // close the engine drops what the close kept.
    await projectCloseDiscard(pending.failedId);
  } catch (error) {
    console.warn("discard failed:", error);
    setBusy(false);
    return;
  }
  await finish(pending);
}

export async function keepEditingAction(pending: PendingClose): Promise<void> {
  const { clearPending } = useCloseCoordinator.getState();
  if (pending.kind !== "unsaved") {
    try {
      await projectCloseCancel(pending.failedId);
    } catch (error) {
      console.warn("cancelling the close failed:", error);
    }
  }
  clearPending();
}

export function CloseFailedDialog() {
  const pending = useCloseCoordinator((s) => s.pending);
  const busy = useCloseCoordinator((s) => s.busy);
  if (!pending) return null;
  const face = FACES[pending.kind === "unsaved" ? "unsaved" : "failed"];
  return (
    <Overlay title={face.heading} label={face.label} modal width={420} className="close-dialog">
      <p className="dialog-message">{face.text}</p>
      <div className="dialog-actions">
        <Button disabled={busy} onClick={() => void keepEditingAction(pending)}>
          {face.first}
        </Button>
        <span className="spacer" />
        <Button variant="danger" disabled={busy} onClick={() => void discardAction(pending)}>
          {face.discard}
        </Button>
        <Button variant="primary" disabled={busy} onClick={() => void primaryAction(pending)}>
          {busy ? "Saving…" : face.primary}
        </Button>
      </div>
    </Overlay>
  );
}
