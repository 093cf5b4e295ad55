// The export dialog: the delivery settings, then the running render's progress. It never blocks
// the editor: Hide (or Escape) leaves the render running, the menu bar shows its percentage, and
// opening the dialog again shows the same render.
import { useEffect, useId, useRef, useState } from "react";
import type { ExportQuality, ExportResolution } from "../../engine/exportJob";
import { cn } from "../../lib/cn";
import { isFinishedPhase, isRunningPhase, useExportJob } from "../../store/exportJob";
import { Button } from "../ui/Button";
import { progressPercent, rateText, savedText, statusText } from "./progressText";
import "./ExportDialog.css";

export interface ExportSettings {
  resolution: ExportResolution;
  quality: ExportQuality;
  /** Null keeps the project's own rate. */
  fps: number | null;
}

export interface ExportDialogProps {
  open: boolean;
  /** Dismisses the dialog; a render goes on. */
  onCancel: () => void;
  onStart: (settings: ExportSettings) => void;
}

const RESOLUTIONS: { value: ExportResolution; label: string }[] = [
  { value: "source", label: "Same as project" },
  { value: "2160p", label: "2160p (4K)" },
  { value: "1440p", label: "1440p" },
  { value: "1080p", label: "1080p" },
  { value: "720p", label: "720p" },
  { value: "480p", label: "480p" },
];

const QUALITIES: { value: ExportQuality; label: string; hint: string }[] = [
  { value: "high", label: "High", hint: "Near-lossless, large file" },
  { value: "medium", label: "Medium", hint: "The usual delivery trade-off" },
  { value: "low", label: "Low", hint: "Small file, visible compression" },
];

const FRAME_RATES = [24, 25, 30, 50, 60];

export const DEFAULT_EXPORT_SETTINGS: ExportSettings = { resolution: "source", quality: "medium", fps: null };

export default function ExportDialog({ open, onCancel, onStart }: ExportDialogProps) {
  // Kept while the page lives (the dialog stays mounted while closed), never stored.
  const [settings, setSettings] = useState<ExportSettings>(DEFAULT_EXPORT_SETTINGS);
  const job = useExportJob();
  const titleId = useId();
  const card = useRef<HTMLDivElement>(null);
  const latest = useRef({ onCancel, phase: job.phase });
  latest.current = { onCancel, phase: job.phase };

  // Reopening after a finished render offers the settings again; during one it shows that one.
  useEffect(() => {
    if (open && isFinishedPhase(useExportJob.getState().phase)) useExportJob.getState().reset();
  }, [open]);

  // Escape only dismisses, caught before any other handler: it never cancels a render.
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // A question asked over the dialog (where to save) answers its own Escape.
      const target = e.target instanceof Element ? e.target : null;
      if (target?.closest('[role="dialog"]') && !card.current?.contains(target)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (isFinishedPhase(latest.current.phase)) useExportJob.getState().reset();
      latest.current.onCancel();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const el = card.current;
    if (!el || el.contains(document.activeElement)) return;
    (el.querySelector<HTMLElement>("select") ?? el).focus();
  }, [open]);

  if (!open) return null;
  const showProgress = job.phase !== "idle";
  const running = isRunningPhase(job.phase);

  const close = () => {
    useExportJob.getState().reset();
    onCancel();
  };

  return (
    <div className="overlay-backdrop export-backdrop">
      <div
        ref={card}
        className="overlay-card export-dialog"
        role="dialog"
        aria-modal="false"
        aria-label="export video"
        aria-describedby={titleId}
        tabIndex={-1}
      >
        <div className="export-header">
          <span className="export-header-icon" aria-hidden="true">
            <svg viewBox="0 0 16 16" width="14" height="14">
              <path d="M8 2v8M4.5 6.5 8 10l3.5-3.5M3 13h10" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
            </svg>
          </span>
          <span className="overlay-title export-title" id={titleId}>
            Export video
          </span>
          <span className="export-format">MP4 · H.264 / AAC</span>
        </div>
        <div className="overlay-body">
          {showProgress ? (
            <ProgressView />
          ) : (
            <form
              className="form export-form"
              onSubmit={(e) => {
                e.preventDefault();
                onStart(settings);
              }}
            >
              <label className="export-row">
                <span className="field-label">Resolution</span>
                <select
                  className="select"
                  aria-label="resolution"
                  value={settings.resolution}
                  onChange={(e) => setSettings({ ...settings, resolution: e.target.value as ExportResolution })}
                >
                  {RESOLUTIONS.map((r) => (
                    <option key={r.value} value={r.value}>
                      {r.label}
                    </option>
                  ))}
                </select>
              </label>
              <label className="export-row">
                <span className="field-label">Quality</span>
                <select
                  className="select"
                  aria-label="quality"
                  value={settings.quality}
                  onChange={(e) => setSettings({ ...settings, quality: e.target.value as ExportQuality })}
                >
                  {QUALITIES.map((q) => (
                    <option key={q.value} value={q.value}>
                      {`${q.label} — ${q.hint}`}
                    </option>
                  ))}
                </select>
              </label>
              <label className="export-row">
                <span className="field-label">Frame rate</span>
                <select
                  className="select"
                  aria-label="frame rate"
                  value={settings.fps === null ? "" : String(settings.fps)}
                  onChange={(e) => setSettings({ ...settings, fps: e.target.value === "" ? null : Number(e.target.value) })}
                >
                  <option value="">Same as project</option>
                  {FRAME_RATES.map((n) => (
                    <option key={n} value={String(n)}>{`${n} fps`}</option>
                  ))}
                </select>
              </label>
              <p className="export-note">Never upscales: a preset larger than the project is left at the project&apos;s own size.</p>
              <div className="dialog-actions">
                <Button onClick={onCancel}>Cancel</Button>
                <Button variant="primary" type="submit">
                  Export
                </Button>
              </div>
            </form>
          )}
          {showProgress && (
            <div className="dialog-actions">
              {running ? (
                <>
                  <Button onClick={onCancel}>Hide</Button>
                  <Button variant="danger" disabled={job.abort === null} onClick={() => job.abort?.()}>
                    Cancel render
                  </Button>
                </>
              ) : (
                <Button variant="primary" onClick={close}>
                  Close
                </Button>
              )}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

function ProgressView() {
  const job = useExportJob();
  const percent = progressPercent(job);
  const rate = rateText(job);
  return (
    <div className="export-progress">
      <div
        className={cn(
          "export-bar",
          percent === null && "unknown",
          job.phase === "failed" && "failed",
          job.phase === "done" && "done",
        )}
        role="progressbar"
        aria-label="export progress"
        aria-valuemin={0}
        aria-valuemax={100}
        {...(percent === null ? {} : { "aria-valuenow": percent })}
      >
        <div className="export-bar-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
      </div>
      <div className="export-status">
        <span className={cn("export-status-text", job.phase)}>{statusText(job)}</span>
        {rate !== "" && <span className="export-rate">{rate}</span>}
      </div>
      {job.savedTo !== null && (
        <p className="export-saved" title={job.savedTo}>
          {savedText(job.savedTo)}
        </p>
      )}
      {job.error !== null && <p className="export-error">{job.error}</p>}
    </div>
  );
}
