// The projects store: a mirror of the engine's projects state (the list, the active project) and
// the actions on it. The engine decides; every change comes back as `projects_changed`.
import { create } from "zustand";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";
import {
  onProjectsChanged,
  projectCreate,
  projectDelete,
  projectDuplicate,
  projectRename,
  projectSaveAs,
  projectsList,
  type Aspect,
  type DeleteOutcome,
  type ProjectListEntry,
  type ProjectSummary,
} from "../engine/projects";

export interface ProjectsStoreState {
  projects: ProjectListEntry[];
  activeId: string | null;
  active: ProjectSummary | null;
  loading: boolean;
  error: string | null;
  refresh(): Promise<void>;
  create(name: string, aspect: Aspect, folder?: string): Promise<ProjectSummary>;
  rename(id: string, name: string): Promise<void>;
  duplicate(id: string): Promise<ProjectSummary>;
  saveAs(id: string, folder: string): Promise<ProjectSummary>;
  /** `path`: the recorded path of the row pointed at (two entries may carry one id). */
  remove(id: string, path?: string): Promise<DeleteOutcome>;
  removePermanently(id: string, path?: string): Promise<void>;
}

export const useProjects = create<ProjectsStoreState>()(() => ({
  projects: [],
  activeId: null,
  active: null,
  loading: false,
  error: null,
  refresh: async () => {
    const state = await projectsList();
    useProjects.setState(state);
  },
  create: (name, aspect, folder) =>
    projectCreate(folder === undefined ? { name, aspect } : { name, aspect, folder }),
  rename: async (id, name) => {
    await projectRename(id, name);
  },
  duplicate: (id) => projectDuplicate(id),
  saveAs: (id, folder) => projectSaveAs(id, folder),
  remove: (id, path) => projectDelete(id, false, path),
  removePermanently: async (id, path) => {
    const outcome = await projectDelete(id, true, path);
    if (outcome.error) throw new Error(outcome.error);
  },
}));

/** Feeds the store from the engine; returns the function that stops it. */
export function bindProjectsStore(client: EngineClient = engine()): () => void {
  return onProjectsChanged((state) => {
    useProjects.setState({
      projects: state.projects,
      activeId: state.activeId,
      active: state.active,
      loading: state.loading,
      error: state.error,
    });
  }, client);
}
