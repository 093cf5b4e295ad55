// The New Project dialog, shared by the picker and the File menu: a name, on the desktop a
// parent folder of the user's choice, and the aspect. The caller decides what happens with the
// new project's id (it switches to it).
import { useState, type FormEvent } from "react";
import type { Aspect } from "../../engine/projects";
import { BRAND } from "../../lib/brand";
import { projectFolderIn, projectNameProblem } from "../../lib/projectNames";
import { platform } from "../../platform";
import { pickFolder } from "../../platform/dialogs";
import { useProjects } from "../../store/projects";
import { Button } from "../ui/Button";
import { DialogActions, Overlay } from "../ui/Overlay";
import { AspectSelect } from "./AspectSelect";

export function NewProjectDialog({ onClose, onCreated }: { onClose: () => void; onCreated: (id: string) => void }) {
  const [name, setName] = useState("");
  const [aspect, setAspect] = useState<Aspect>("9:16");
  const [folder, setFolder] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const create = async (e?: FormEvent) => {
    e?.preventDefault();
    if (name.trim() === "" || busy) return;
    const problem = projectNameProblem(name);
    if (problem !== null) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const trimmed = name.trim();
      const created = await useProjects
        .getState()
        .create(trimmed, aspect, folder === null ? undefined : projectFolderIn(folder, trimmed));
      onClose();
      onCreated(created.id);
    } catch (err) {
      // The dialog keeps its inputs, so the user can correct the name or the folder.
      setError(err instanceof Error ? err.message : "Could not create the project.");
    } finally {
      setBusy(false);
    }
  };

  const choose = async () => {
    const chosen = await pickFolder({ title: "Where to keep this project", ...(folder ? { defaultPath: folder } : {}) });
    if (chosen !== null) setFolder(chosen);
  };

  return (
    <Overlay title="New Project" onClose={onClose} width={420}>
      <form className="form" onSubmit={(e) => void create(e)}>
        <label className="field">
          <span className="field-label">Name</span>
          <input
            className="input"
            autoFocus
            placeholder="Project name…"
            value={name}
            onChange={(e) => {
              setName(e.target.value);
              setError(null);
            }}
          />
        </label>
        {platform.name === "desktop" && (
          <div className="field">
            <span className="field-label">Location</span>
            <div className="location-row">
              <span className="location-path" title={folder ?? undefined}>
                {folder ?? `${BRAND.displayName} projects folder`}
              </span>
              <Button size="sm" onClick={() => void choose()}>
                Choose…
              </Button>
              {folder !== null && (
                <Button size="sm" variant="ghost" onClick={() => setFolder(null)}>
                  Reset
                </Button>
              )}
            </div>
          </div>
        )}
        <label className="field">
          <span className="field-label">Aspect</span>
          <AspectSelect value={aspect} onChange={setAspect} />
        </label>
        {error !== null && (
          <div className="field-error" role="alert">
            {error}
          </div>
        )}
        <DialogActions>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" type="submit" disabled={busy || name.trim() === ""}>
            {busy ? "Creating…" : "Create"}
          </Button>
        </DialogActions>
      </form>
    </Overlay>
  );
}
