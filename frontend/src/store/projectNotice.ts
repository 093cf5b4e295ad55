// The one-line warning that belongs to the open project (another instance holds it, its folder
// cannot be reached). The engine sends the notices of a project; the page shows the newest until
// it is dismissed or the engine's notices change.
import { create } from "zustand";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";
import { onProjectNotices, projectNoticesClear } from "../engine/projects";

export interface ProjectNoticeState {
  message: string | null;
  /** The project the message belongs to (null for a warning of the page's own). */
  projectId: string | null;
  notify(message: string, projectId?: string | null): void;
  clear(): void;
  /** The user's Dismiss: clears the line and the engine's notices of that project. */
  dismiss(): void;
}

export const useProjectNotice = create<ProjectNoticeState>()((set, get) => ({
  message: null,
  projectId: null,
  notify: (message, projectId = null) => set({ message, projectId }),
  clear: () => set({ message: null, projectId: null }),
  dismiss: () => {
    const { projectId } = get();
    set({ message: null, projectId: null });
    if (projectId) projectNoticesClear(projectId).catch((e: unknown) => console.warn("dismissing notices:", e));
  },
}));

function messageOf(notice: unknown): string {
  if (typeof notice === "string") return notice;
  if (notice !== null && typeof notice === "object" && typeof (notice as { message?: unknown }).message === "string") {
    return (notice as { message: string }).message;
  }
  return "";
}

/** The newest of a project's notices, shown while that project is routed. */
export function bindProjectNotices(
  routedId: () => string | null,
  client: EngineClient = engine(),
): () => void {
  return onProjectNotices(({ projectId, notices }) => {
    if (projectId !== routedId()) return;
    const newest = Array.isArray(notices) ? notices.map(messageOf).filter((m) => m !== "").at(-1) : undefined;
    if (newest) useProjectNotice.getState().notify(newest, projectId);
    else useProjectNotice.getState().clear();
  }, client);
}
