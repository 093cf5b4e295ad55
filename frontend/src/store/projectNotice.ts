// The one-line warning that belongs to the open project (another instance holds it, its folder
// cannot be reached). The engine sends the notices of a project; the page shows the newest until
// it is dismissed or the engine's notices change.
import { create } from "zustand";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";
import { onProjectNotices } from "../engine/projects";

export interface ProjectNoticeState {
  message: string | null;
  notify(message: string): void;
  clear(): void;
}

export const useProjectNotice = create<ProjectNoticeState>()((set) => ({
  message: null,
  notify: (message) => set({ message }),
  clear: () => set({ message: null }),
}));

/** The newest of a project's notices, shown while that project is routed. */
export function bindProjectNotices(
  routedId: () => string | null,
  client: EngineClient = engine(),
): () => void {
  return onProjectNotices(({ projectId, notices }) => {
    if (projectId !== routedId()) return;
    const newest = Array.isArray(notices) ? notices.filter((n) => typeof n === "string" && n !== "").at(-1) : undefined;
    if (newest) useProjectNotice.getState().notify(newest);
    else useProjectNotice.getState().clear();
  }, client);
}
