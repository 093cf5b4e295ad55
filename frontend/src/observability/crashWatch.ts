// The crash watch: a marker kept while the page runs and removed on a clean unload. Finding it at
// the next start means the previous run died (out of memory, a native abort, a forced quit).
// Best effort: every storage failure is ignored.
import { captureError } from "./errorReporting";

export const MARKER_KEY = "tavro.session";
const HEARTBEAT_MS = 5_000;
/** A shorter run is taken for a failed launch, not a crash. */
const MIN_REPORTED_RUN_MS = 1_500;

export interface SessionMarker {
  startedAt: number;
  aliveAt: number;
  projectId?: string;
  release?: string;
}

/** Where the marker lives (the engine's preferences in the page). */
export interface MarkerStorage {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

export function parseMarker(text: string | null): SessionMarker | null {
  if (text === null) return null;
  try {
    const v = JSON.parse(text) as Partial<SessionMarker> | null;
    if (!v || typeof v.startedAt !== "number" || typeof v.aliveAt !== "number") return null;
    return v as SessionMarker;
  } catch {
    return null;
  }
}

let activeStorage: MarkerStorage | null = null;
let activeClock: () => number = Date.now;

function readMarker(storage: MarkerStorage): SessionMarker | null {
  try {
    return parseMarker(storage.get(MARKER_KEY));
  } catch {
    return null;
  }
}

function writeMarker(storage: MarkerStorage, marker: SessionMarker): void {
  try {
    storage.set(MARKER_KEY, JSON.stringify(marker));
  } catch {
    // best effort
  }
}

/** Reports a run that never cleared its marker, then writes a fresh one. */
export function startCrashWatch(
  release: string,
  clock: () => number = Date.now,
  storage: MarkerStorage,
): { reported: boolean; ranForMs: number } {
  activeStorage = storage;
  activeClock = clock;
  const previous = readMarker(storage);
  let reported = false;
  let ranForMs = 0;
  if (previous) {
    ranForMs = Math.max(0, previous.aliveAt - previous.startedAt);
    if (ranForMs >= MIN_REPORTED_RUN_MS) {
      reported = true;
      captureError(new Error("Previous session ended without shutting down"), {
        ran_for_ms: ranForMs,
        project_id: previous.projectId,
        previous_release: previous.release,
        likely_cause: "process died (out of memory, native abort, or force-quit)",
      });
    }
  }
  const now = clock();
  writeMarker(storage, { startedAt: now, aliveAt: now, release });
  return { reported, ranForMs };
}

/** Names the active project in the marker, so a crash report says which one it was. */
export function noteSessionProject(projectId: string | null): void {
  const storage = activeStorage;
  if (!storage) return;
  const marker = readMarker(storage);
  if (!marker) return;
  const next: SessionMarker = { ...marker, aliveAt: activeClock() };
  if (projectId) next.projectId = projectId;
  else delete next.projectId;
  writeMarker(storage, next);
}

/** Starts the watch with its heartbeat and unload listeners; returns the disposer. */
export function installCrashWatch(release: string, storage: MarkerStorage): () => void {
  startCrashWatch(release, Date.now, storage);
  const beat = setInterval(() => {
    const marker = readMarker(storage);
    if (marker) writeMarker(storage, { ...marker, aliveAt: Date.now() });
  }, HEARTBEAT_MS);
  const clear = () => {
    try {
      storage.remove(MARKER_KEY);
    } catch {
      // best effort
    }
  };
  window.addEventListener("beforeunload", clear);
  window.addEventListener("pagehide", clear);
  return () => {
    clearInterval(beat);
    window.removeEventListener("beforeunload", clear);
    window.removeEventListener("pagehide", clear);
    clear();
    activeStorage = null;
  };
}
