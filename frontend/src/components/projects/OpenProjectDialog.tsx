// The Open Project dialog, shared by the picker and the File menu: every project, with rename
// and delete on hover. The project being edited cannot be deleted from here.
import { useEffect } from "react";
import { useLocation } from "react-router";
import type { ProjectListEntry } from "../../engine/projects";
import { confirmDestructive } from "../../lib/confirm";
import { projectNameProblem } from "../../lib/projectNames";
import { BRAND } from "../../lib/brand";
import { routeProjectId } from "../../store/closeCoordinator";
import { askText, showMessage } from "../../store/dialogs";
import { useProjects } from "../../store/projects";
import { Empty } from "../ui/Empty";
import { Overlay } from "../ui/Overlay";
import { Icon } from "../ui/Icon";
import { ProjectThumb } from "./ProjectThumb";
import { messageOf } from "../../lib/errors";

export async function renameProject(entry: ProjectListEntry): Promise<void> {
  const answer = await askText({
    title: "Rename project",
    label: "Name",
    initial: entry.name,
    confirmLabel: "Rename",
    validate: projectNameProblem,
  });
  if (answer === null || answer.trim() === "") return;
  try {
    await useProjects.getState().rename(entry.id, answer.trim());
  } catch (error) {
    await showMessage(messageOf(error), BRAND.displayName);
  }
}

/** A copy named "<name> copy" beside the original. */
export async function duplicateProject(entry: ProjectListEntry): Promise<void> {
  try {
    await useProjects.getState().duplicate(entry.id);
  } catch (error) {
    await showMessage(messageOf(error), BRAND.displayName);
  }
}

/** A list row's key: two entries of the project list may carry one id, each naming its own folder. */
export function rowKey(entry: ProjectListEntry): string {
  return `${entry.id}\u0000${entry.path}`;
}

/** Moves a project to the trash; asks again before a permanent delete when that move fails. */
export async function deleteProject(entry: ProjectListEntry): Promise<void> {
  const yes = await confirmDestructive(
    `Move "${entry.name}" to the trash? You can restore it from the app data folder.`,
  );
  if (!yes) return;
  const store = useProjects.getState();
  let outcome;
  try {
    outcome = await store.remove(entry.id, entry.path);
  } catch (error) {
    await showMessage(messageOf(error), BRAND.displayName);
    return;
  }
  if (!outcome.trashFailed) {
    if (outcome.error) await showMessage(outcome.error, BRAND.displayName);
    return;
  }
  const permanently = await confirmDestructive(
    `Couldn't move "${entry.name}" to the trash. Delete it permanently? This cannot be undone.`,
  );
  if (!permanently) return;
  try {
    await store.removePermanently(entry.id, entry.path);
  } catch (error) {
    await showMessage(messageOf(error), BRAND.displayName);
  }
}

export function OpenProjectDialog({ onClose, onOpen }: { onClose: () => void; onOpen: (id: string) => void }) {
  const projects = useProjects((s) => s.projects);
  const editing = routeProjectId(useLocation().pathname);

  useEffect(() => {
    useProjects.getState().refresh().catch((e: unknown) => console.warn("project list:", e));
  }, []);

  return (
    <Overlay title="Open Project" onClose={onClose} width={460}>
      {projects.length === 0 ? (
        <Empty className="dialog-empty">No projects yet.</Empty>
      ) : (
        <ul className="open-list" aria-label="projects">
          {projects.map((p) => {
            const current = p.id === editing;
            return (
              <li key={rowKey(p)} className="open-row" data-current={current || undefined}>
                <ProjectThumb path={p.path} size={36} name={p.name} />
                <button
                  type="button"
                  className="open-name"
                  onClick={() => {
                    onClose();
                    onOpen(p.id);
                  }}
                >
                  {p.name}
                </button>
                <span className="row-actions">
                  <button type="button" className="icon-btn" title="Rename" aria-label={`Rename ${p.name}`} onClick={() => void renameProject(p)}>
                    <Icon name="rename" />
                  </button>
                  <button type="button" className="icon-btn" title="Duplicate" aria-label={`Duplicate ${p.name}`} onClick={() => void duplicateProject(p)}>
                    <Icon name="duplicate" />
                  </button>
                  <button
                    type="button"
                    className="icon-btn"
                    title={current ? "Switch to another project before deleting the one you're editing" : "Delete"}
                    aria-label={`Delete ${p.name}`}
                    disabled={current}
                    onClick={() => void deleteProject(p)}
                  >
                    <Icon name="delete" />
                  </button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </Overlay>
  );
}
