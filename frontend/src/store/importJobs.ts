// The imports in flight with their byte progress. Hashing a large file takes a while (about a
// minute for 1.75 GB); showing it keeps a long import from looking like a hang. Jobs are keyed by
// the file's path with forward slashes, since the engine's progress reports know only the path.
import { create } from "zustand";

export type ImportPhase = "reading" | "analysing";

export interface ImportJob {
  path: string;
  name: string;
  /** 0..1 once bytes are being read; null before the first report. */
  fraction: number | null;
  /** "analysing": every byte is read and the row is being registered. */
  phase: ImportPhase;
}

export interface ImportJobsState {
  jobs: ImportJob[];
  begin(path: string, name: string): void;
  progress(path: string, read: number, total: number): void;
  finish(path: string): void;
}

export function normalizeJobPath(path: string): string {
  return path.replace(/\\/g, "/");
}

export function lastSegment(path: string): string {
  const parts = normalizeJobPath(path).split("/");
  return parts[parts.length - 1] ?? path;
}

export const useImportJobs = create<ImportJobsState>()((set) => ({
  jobs: [],
  begin: (path, name) =>
    set((s) => {
      const key = normalizeJobPath(path);
      if (s.jobs.some((j) => j.path === key)) return s;
      return { jobs: [...s.jobs, { path: key, name, fraction: null, phase: "reading" }] };
    }),
  progress: (path, read, total) =>
    set((s) => {
      const key = normalizeJobPath(path);
      // Imports nobody watches (the agent's, a restore) report too; only known jobs move.
      if (!s.jobs.some((j) => j.path === key)) return s;
      const fraction = total > 0 ? Math.min(1, read / total) : null;
      const phase: ImportPhase = fraction === 1 ? "analysing" : "reading";
      return { jobs: s.jobs.map((j) => (j.path === key ? { ...j, fraction, phase } : j)) };
    }),
  finish: (path) =>
    set((s) => {
      const key = normalizeJobPath(path);
      return { jobs: s.jobs.filter((j) => j.path !== key) };
    }),
}));

/** Runs `work` as a visible import job named after the path's last segment. */
export async function withImportJob<T>(path: string, work: () => Promise<T>): Promise<T> {
  const jobs = useImportJobs.getState();
  jobs.begin(path, lastSegment(path));
  try {
    return await work();
  } finally {
    useImportJobs.getState().finish(path);
  }
}
