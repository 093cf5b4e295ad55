// The export commands and events. The engine runs every export (one encode at a time) and keeps
// the job the export dialog shows; the page starts, cancels and resets it, and mirrors its state
// from `export_job`.
import type { EngineClient } from "./client";
import { engine } from "./connection";

export type ExportPhase = "idle" | "preparing" | "rendering" | "done" | "failed" | "cancelled";
export type ExportResolution = "source" | "2160p" | "1440p" | "1080p" | "720p" | "480p";
export type ExportQuality = "high" | "medium" | "low";

/** The dialog's job as the engine publishes it. */
export interface ExportJobSnapshot {
  phase: ExportPhase;
  /** 0..1, or null until ffmpeg has reported a position. */
  fraction: number | null;
  /** Seconds left, or null when unknown. */
  etaSec: number | null;
  /** Multiple of real time. */
  speed: number;
  frame: number;
  /** Where the file landed, once it has. */
  savedTo: string | null;
  error: string | null;
  /** Epoch milliseconds when the job began; 0 when idle. */
  startedAt: number;
  /** The queued encode behind the job, once the export tool answered. */
  jobId: string | null;
}

export interface ExportStartArgs {
  projectId: string;
  resolution: ExportResolution;
  quality: ExportQuality;
  /** Left out for the project's own rate. */
  fps?: number;
  /** Absolute destination; without it the engine picks a free name in Downloads. */
  outputPath?: string;
  /** The user agreed to replace the file already at outputPath. */
  replace?: boolean;
}

/** The `export` tool's answer: the encode is queued, or the request was refused. */
export interface ExportToolResult {
  ok: boolean;
  error?: string;
  /** Refused because a file is at outputPath and replacing it was not agreed. */
  exists?: boolean;
  status?: "queued" | "exporting";
  job_id?: string;
  queue_position?: number;
  saved_to?: string;
  warnings?: string[];
}

/** One export that settled, whoever started it. */
export interface ExportSettled {
  projectId: string;
  job_id: string;
  status: "done" | "failed" | "cancelled";
  filename: string;
  saved_to: string | null;
  error: string | null;
}

export function exportStart(args: ExportStartArgs, client: EngineClient = engine()): Promise<ExportToolResult> {
  return client.invoke<ExportToolResult>("export_start", { ...args });
}

/** A free "<project>.mp4" / "<project> 2.mp4" … path in the folder (Downloads when absent). */
export function exportFreePath(
  projectId: string,
  folder: string | null,
  client: EngineClient = engine(),
): Promise<{ path: string; filename: string }> {
  return client.invoke<{ path: string; filename: string }>("export_free_path", {
    projectId,
    ...(folder === null ? {} : { folder }),
  });
}

/** Cancels the given queued encode, or the dialog's own job without an id. */
export function exportCancel(jobId?: string, client: EngineClient = engine()): Promise<{ cancelled: boolean }> {
  return client.invoke<{ cancelled: boolean }>("export_cancel", jobId === undefined ? {} : { jobId });
}

/** Returns a finished job to idle. */
export function exportReset(client: EngineClient = engine()): Promise<{ ok: boolean }> {
  return client.invoke<{ ok: boolean }>("export_reset", {});
}

export function onExportJob(handler: (job: ExportJobSnapshot) => void, client: EngineClient = engine()): () => void {
  return client.listen<ExportJobSnapshot>("export_job", handler);
}

export function onExportSettled(handler: (settled: ExportSettled) => void, client: EngineClient = engine()): () => void {
  return client.listen<ExportSettled>("export_settled", handler);
}
