// The thin bar under the menu bar that offers an update. Nothing shows while checking, when no
// update is offered, or after "Later" (until the next page load).
import { useEffect, useState } from "react";
import { closeRoutedProject } from "../store/closeCoordinator";
import { useEditorStatus } from "../store/editorStatus";
import { checkForUpdate, installUpdate, type UpdateInfo } from "../update/updater";
import { Button } from "./ui/Button";

export function UpdateBanner() {
  const [offer, setOffer] = useState<UpdateInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let alive = true;
    void checkForUpdate().then((info) => {
      if (alive) setOffer(info);
    });
    return () => {
      alive = false;
    };
  }, []);

  if (!offer || dismissed) return null;

  const install = async () => {
    setBusy(true);
    setError(null);
    try {
      // The installer ends the program without the window's close guard: close the open project
      // first, so its final save lands. A failed save raises the close dialog and installs nothing.
      if (useEditorStatus.getState().projectId !== null && !(await closeRoutedProject()).ok) {
        setBusy(false);
        return;
      }
      await installUpdate();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      setBusy(false);
    }
  };

  return (
    <div className="update-banner" role="status" aria-label="update available">
      <span className="update-dot" aria-hidden="true" />
      <span>
        Version {offer.version} is available
        {busy && error === null && (
          <span className="update-note">
            {" "}
            — installing; projects can't be opened until ReelKite restarts
          </span>
        )}
        {error !== null && <span className="update-error"> — {error}</span>}
      </span>
      <span className="spacer" />
      <Button variant="primary" size="sm" disabled={busy} onClick={() => void install()}>
        {busy ? "Installing…" : "Restart & update"}
      </Button>
      <Button variant="ghost" size="sm" onClick={() => setDismissed(true)}>
        Later
      </Button>
    </div>
  );
}
