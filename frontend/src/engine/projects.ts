// Projects: the list, create, rename, duplicate, Save As, delete and bundles. The engine holds
// the projects state and announces every change with `projects_changed`; opening a project is a
// route change (`routeSet("/p/<id>")` in ./app), which the engine runs as a user's navigation.
import type { EngineClient } from "./client";
import { engine } from "./connection";

/** One live project, most recently opened first. */
export interface ProjectListEntry {
  id: string;
  name: string;
  path: string;
  lastOpenedAt: string | null;
}

export interface CanvasSettings {
  width: number;
  height: number;
  fps: number;
}

/** The settings record of a project's project.json; keys beyond these are kept as they are. */
export interface ProjectSettings {
  canvas?: CanvasSettings;
  model_id?: string;
  active_style?: string;
  active_workflow?: string;
  planning_mode?: string;
  [key: string]: unknown;
}

export interface ProjectSummary {
  id: string;
  name: string;
  path: string;
  settings: ProjectSettings;
  manifest: null;
}

/** Payload of `projects_changed` and answer of `projects_list`. */
export interface ProjectsState {
  projects: ProjectListEntry[];
  activeId: string | null;
  active: ProjectSummary | null;
  loading: boolean;
  error: string | null;
}

export type Aspect = "9:16" | "16:9" | "1:1";

export interface CreateProjectArgs {
  name: string;
  aspect?: Aspect;
  rate?: number;
  /** An absolute folder that is new or empty; the projects folder when absent. */
  folder?: string;
}

/** Answer of `project_delete`: a refused move to the trash leaves the project in place. */
export interface DeleteOutcome {
  trashFailed: boolean;
  error?: string;
}

export interface BundleReport {
  path: string;
  name: string;
  clips: number;
  collected: number;
  missing: { id: string; path: string }[];
  bytes: number;
}

/** Payload of `project_close_failed`: the Retry / Discard / Cancel question. */
export interface CloseFailed {
  /** The project whose final save failed (`projectId` in the repairs' wording). */
  failedId?: string;
  projectId?: string;
  target?: string | null;
  kind?: "failed";
  message?: string;
}

/** One warning that belongs to a project; a newer one of the same kind replaces it. */
export interface ProjectNoticeRecord {
  kind: string;
  message: string;
}

/** Payload of `project_notices`: a project's current warnings, oldest first. */
export interface ProjectNotices {
  projectId: string;
  notices: ProjectNoticeRecord[];
}

/** The answer of a retried close: ok once the project's final save has landed. */
export interface CloseOutcome {
  ok: boolean;
}

/** Refreshes the list (repairing recorded paths first) and answers the whole state. */
export function projectsList(client: EngineClient = engine()): Promise<ProjectsState> {
  return client.invoke<ProjectsState>("projects_list", {});
}

export function projectCreate(
  args: CreateProjectArgs,
  client: EngineClient = engine(),
): Promise<ProjectSummary> {
  return client.invoke<ProjectSummary>("project_create", { ...args });
}

export function projectRename(
  id: string,
  name: string,
  client: EngineClient = engine(),
): Promise<null> {
  return client.invoke<null>("project_rename", { id, name });
}

/** Without a name the copy is called "<name> copy". */
export function projectDuplicate(
  id: string,
  name?: string,
  client: EngineClient = engine(),
): Promise<ProjectSummary> {
  return client.invoke<ProjectSummary>("project_duplicate", name === undefined ? { id } : { id, name });
}

/** Writes the project to a new or empty folder and goes on editing it there. */
export function projectSaveAs(
  id: string,
  folder: string,
  client: EngineClient = engine(),
): Promise<ProjectSummary> {
  return client.invoke<ProjectSummary>("project_save_as", { id, folder });
}

/**
 * Moves the project to the trash; `permanent` only after the user confirmed a failed move. `path`
 * is the recorded path of the row the user pointed at, so another entry of the same id is never
 * the one deleted.
 */
export function projectDelete(
  id: string,
  permanent = false,
  path?: string,
  client: EngineClient = engine(),
): Promise<DeleteOutcome> {
  const args: { id: string; permanent?: boolean; path?: string } = { id };
  if (permanent) args.permanent = true;
  if (path !== undefined) args.path = path;
  return client.invoke<DeleteOutcome>("project_delete", args);
}

/**
 * Packs the project into `<name>.reelkite.zip`: at `path` when given (an absolute file path),
 * else in the Downloads folder. An existing file is never replaced: the next free name is used.
 */
export function projectPackBundle(
  id: string,
  path?: string,
  client: EngineClient = engine(),
): Promise<BundleReport> {
  return client.invoke<BundleReport>("project_pack_bundle", path === undefined ? { id } : { id, path });
}

/** "Saved <file> (<n> clips)" or "Saved <file> (<n> clips, <m> missing)". */
export function bundleSavedMessage(report: BundleReport): string {
  const file = report.path.split("/").pop() ?? report.path;
  const missing = report.missing.length;
  return missing > 0
    ? `Saved ${file} (${report.clips} clips, ${missing} missing)`
    : `Saved ${file} (${report.clips} clips)`;
}

export function onProjectsChanged(
  handler: (state: ProjectsState) => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen<ProjectsState>("projects_changed", handler);
}

export function onProjectCloseFailed(
  handler: (question: CloseFailed) => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen<CloseFailed>("project_close_failed", handler);
}

/** The id a close-failure payload names, whichever key carries it. */
export function closeFailedId(question: CloseFailed): string | null {
  return question.failedId ?? question.projectId ?? null;
}

/** Runs the final save of a project whose close failed once more. */
export async function projectCloseRetry(
  projectId: string,
  client: EngineClient = engine(),
): Promise<CloseOutcome> {
  const answer = await client.invoke<unknown>("project_close_retry", { projectId });
  // A bare null is a clean close; an object says so itself.
  if (answer !== null && typeof answer === "object" && "ok" in answer) {
    return { ok: (answer as { ok: unknown }).ok === true };
  }
  return { ok: true };
}

/** Tears the project down without its unsaved changes. */
export function projectCloseDiscard(projectId: string, client: EngineClient = engine()): Promise<unknown> {
  return client.invoke("project_close_discard", { projectId });
}

/** Takes the project back for editing after a failed close. */
export function projectCloseCancel(projectId: string, client: EngineClient = engine()): Promise<unknown> {
  return client.invoke("project_close_cancel", { projectId });
}

export function projectUpdateSettings(
  projectId: string,
  patch: Partial<ProjectSettings>,
  client: EngineClient = engine(),
): Promise<unknown> {
  return client.invoke("project_update_settings", { projectId, patch });
}

/** Dismisses the project's warnings. */
export function projectNoticesClear(projectId: string, client: EngineClient = engine()): Promise<unknown> {
  return client.invoke("project_notices_clear", { projectId });
}

export function onProjectNotices(
  handler: (notices: ProjectNotices) => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen<ProjectNotices>("project_notices", handler);
}
