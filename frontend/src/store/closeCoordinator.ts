// The page state behind the close questions (save before quitting; Retry / Discard / Cancel after
// a failed final save) and the one way to switch projects. The engine runs every close: a switch
// is a route change, and when the current project's final save fails the engine stays on it and
// says so with `project_close_failed`, which raises the dialog here.
import { create } from "zustand";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";
import { closeFailedId, onProjectCloseFailed } from "../engine/projects";
import { projectPath } from "../lib/routes";
import { useAppStore } from "./app";

export interface PendingClose {
  /** The project whose close failed, or is about to be asked about. */
  failedId: string;
  /** Where to go once it closes: a project id, or null for the project picker. */
  target: string | null;
  /** Quit the application instead of navigating. */
  exit?: boolean;
  /** "unsaved": nothing was closed yet; "failed": the final save ran and failed. */
  kind?: "unsaved" | "failed";
}

export interface CloseCoordinatorState {
  pending: PendingClose | null;
  busy: boolean;
  /** Closes the window for real once the guard clears; null off the desktop. */
  exitHandler: (() => void | Promise<void>) | null;
  setPending(pending: PendingClose | null): void;
  clearPending(): void;
  setBusy(busy: boolean): void;
  setExitHandler(handler: (() => void | Promise<void>) | null): void;
}

export const useCloseCoordinator = create<CloseCoordinatorState>()((set) => ({
  pending: null,
  busy: false,
  exitHandler: null,
  setPending: (pending) => set({ pending }),
  clearPending: () => set({ pending: null, busy: false }),
  setBusy: (busy) => set({ busy }),
  setExitHandler: (exitHandler) => set({ exitHandler }),
}));

/** The project of a route ("/p/<id>"), or null. */
export function routeProjectId(route: string | null): string | null {
  if (!route || !route.startsWith("/p/")) return null;
  try {
    return decodeURIComponent(route.slice(3)) || null;
  } catch {
    return null;
  }
}

/**
 * Switches to `target` (null: the project picker). The engine closes the current project first
 * and moves only after a clean close; a failed close keeps it and raises the dialog. Answers
 * whether the engine is now on the target.
 */
export async function switchProject(target: string | null): Promise<boolean> {
  const route = projectPath(target);
  try {
    const answer = await useAppStore.getState().requestRoute(route);
    return answer.route === route;
  } catch (error) {
    // A project that cannot be opened still becomes the route: the workspace shows why.
    console.warn("switching projects:", error);
    return false;
  }
}

/** Closes the routed project through the engine; ok when its final save landed. */
export async function closeRoutedProject(): Promise<{ ok: boolean }> {
  const answer = await useAppStore.getState().requestRoute(projectPath(null));
  return { ok: answer.route === "/" };
}

/** Raises the dialog when the engine reports a failed close; returns the function that stops. */
export function bindCloseFailures(client: EngineClient = engine()): () => void {
  return onProjectCloseFailed((question) => {
    const failedId = closeFailedId(question);
    if (!failedId) return;
    const { pending, setPending } = useCloseCoordinator.getState();
    const sameQuit = pending?.failedId === failedId && pending.exit === true;
    setPending({
      failedId,
      target: question.target ?? null,
      kind: "failed",
      ...(sameQuit ? { exit: true } : {}),
    });
  }, client);
}
