// The imports in flight, as a stack of small cards at the bottom left of the window. Non-modal and
// never in the pointer's way: a long hash must look like work, not like a hang.
import { useImportJobs, type ImportJob } from "../../store/importJobs";
import "./library.css";

/** "analysing…" until the first report and after the last byte; else the rounded percentage. */
export function progressLabel(job: Pick<ImportJob, "fraction" | "phase">): string {
  if (job.phase === "analysing" || job.fraction === null) return "analysing…";
  return `${Math.round(job.fraction * 100)}%`;
}

export function ImportProgress() {
  const jobs = useImportJobs((s) => s.jobs);
  if (jobs.length === 0) return null;
  return (
    <div className="import-progress" role="status" aria-label="importing media">
      {jobs.map((job) => {
        const label = progressLabel(job);
        const known = label !== "analysing…";
        return (
          <div key={job.path} className="import-card" title={job.path}>
            <div className="import-card-line">
              <span className="import-card-name">{job.name}</span>
              <span className="import-card-state">{label}</span>
            </div>
            <div className="import-bar">
              {known ? (
                <div className="import-bar-fill" style={{ width: `${Math.round((job.fraction ?? 0) * 100)}%` }} />
              ) : (
                <div className="import-bar-fill pulsing" />
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
