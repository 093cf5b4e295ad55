// The words and numbers the export dialog and the menu bar's badge show for a job.
import type { ExportJob } from "../../store/exportJob";

/** "45s", "2m 05s"; empty for null, non-finite or negative values. Seconds round up first. */
export function formatEta(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds) || seconds < 0) return "";
  const s = Math.ceil(seconds);
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
}

/** The bar's value in whole percent, or null while unknown (unknown is not 0). Done is 100. */
export function progressPercent(job: Pick<ExportJob, "phase" | "fraction">): number | null {
  if (job.phase === "done") return 100;
  if (job.fraction === null) return null;
  return Math.round(Math.min(1, Math.max(0, job.fraction)) * 100);
}

export function statusText(job: Pick<ExportJob, "phase" | "fraction">): string {
  switch (job.phase) {
    case "preparing":
      return "Preparing…";
    case "rendering": {
      const percent = progressPercent(job);
      return percent === null ? "Starting…" : `${percent}%`;
    }
    case "done":
      return "Done";
    case "failed":
      return "Failed";
    case "cancelled":
      return "Cancelled";
    default:
      return "";
  }
}

/** "1.5× · 2m 05s left" while rendering; parts without data are left out. */
export function rateText(job: Pick<ExportJob, "phase" | "speed" | "etaSec">): string {
  if (job.phase !== "rendering") return "";
  const speed = job.speed > 0 ? `${job.speed.toFixed(1)}×` : "";
  const eta = formatEta(job.etaSec);
  return [speed, eta === "" ? "" : `${eta} left`].filter((part) => part !== "").join(" · ");
}

/** A full path is shown as it is; a bare file name went to the Downloads folder. */
export function savedText(savedTo: string): string {
  return /[\\/]/.test(savedTo) ? `Saved to ${savedTo}` : `Saved ${savedTo} to Downloads.`;
}

/** The menu bar's badge text while an export runs. */
export function badgeText(job: Pick<ExportJob, "fraction">): string {
  return job.fraction === null ? "Exporting…" : `Exporting ${Math.round(job.fraction * 100)}%`;
}
