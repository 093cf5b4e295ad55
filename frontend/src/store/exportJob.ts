// The one export the user started from the menu, as the export dialog and the menu bar's badge
// show it. The engine owns the job and publishes it as `export_job`; this store mirrors that and
// adds what only the page has: the dialog's own steps before the engine hears of the export (the
// save question), and the abort action of the running job.
import { create } from "zustand";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";
import { exportCancel, exportReset, onExportJob, type ExportJobSnapshot, type ExportPhase } from "../engine/exportJob";

export interface ExportJob {
  phase: ExportPhase;
  fraction: number | null;
  etaSec: number | null;
  speed: number;
  frame: number;
  savedTo: string | null;
  error: string | null;
  startedAt: number;
  /** Cancels the running export; set while a render is in flight. */
  abort: (() => void) | null;
  /** The queued encode behind the job, once known. */
  jobId: string | null;
}

interface ExportJobActions {
  /** Idle values, then "preparing" from now with the given abort action. */
  begin(abort: (() => void) | null): void;
  /** Applied only while preparing or rendering: a late report never revives a finished job. */
  update(patch: Partial<ExportJob>): void;
  /** Applied in any phase; the abort action goes away. */
  finish(patch: Partial<ExportJob>): void;
  /** Back to idle, here and in the engine. */
  reset(): void;
}

export const IDLE_EXPORT_JOB: ExportJob = {
  phase: "idle",
  fraction: null,
  etaSec: null,
  speed: 0,
  frame: 0,
  savedTo: null,
  error: null,
  startedAt: 0,
  abort: null,
  jobId: null,
};

export function isRunningPhase(phase: ExportPhase): boolean {
  return phase === "preparing" || phase === "rendering";
}

export function isFinishedPhase(phase: ExportPhase): boolean {
  return phase === "done" || phase === "failed" || phase === "cancelled";
}

export const useExportJob = create<ExportJob & ExportJobActions>()((set, get) => ({
  ...IDLE_EXPORT_JOB,
  begin: (abort) => set({ ...IDLE_EXPORT_JOB, phase: "preparing", startedAt: Date.now(), abort }),
  update: (patch) => {
    if (!isRunningPhase(get().phase)) return;
    set(patch);
  },
  finish: (patch) => set({ ...patch, abort: null }),
  reset: () => {
    set({ ...IDLE_EXPORT_JOB });
    void exportReset().catch(() => undefined);
  },
}));

/** True while an export is preparing or rendering; the menu starts no second one meanwhile. */
export function exportRunning(): boolean {
  return isRunningPhase(useExportJob.getState().phase);
}

// A cancel pressed before the engine has named the queued encode: the starter cancels the encode
// as soon as the export tool answers with its id.
let abortRequested = false;

/** Cancels the running export: its queued encode, or, before that is known, once it is. */
export function abortRunningExport(client?: EngineClient): void {
  const { jobId } = useExportJob.getState();
  if (jobId !== null) {
    void exportCancel(jobId, client).catch((error: unknown) => console.warn("export cancel:", error));
  } else {
    abortRequested = true;
  }
}

/** Whether a cancel was asked for before the encode was known; asking clears it. */
export function takeAbortRequest(): boolean {
  const asked = abortRequested;
  abortRequested = false;
  return asked;
}

/** The store's state for one engine snapshot. */
export function jobFromSnapshot(snapshot: ExportJobSnapshot): ExportJob {
  const running = isRunningPhase(snapshot.phase);
  return {
    phase: snapshot.phase,
    fraction: snapshot.fraction,
    etaSec: snapshot.etaSec,
    speed: snapshot.speed,
    frame: snapshot.frame,
    savedTo: snapshot.savedTo,
    error: snapshot.error,
    startedAt: snapshot.startedAt,
    jobId: snapshot.jobId,
    abort: running ? () => abortRunningExport() : null,
  };
}

/** Follows the engine's job; bound before the socket connects so the attach replay lands here. */
export function bindExportJob(client: EngineClient = engine()): () => void {
  return onExportJob((snapshot) => useExportJob.setState(jobFromSnapshot(snapshot)), client);
}
