// The application's routes: "/" (the project picker) or "/p/<projectId>" (one open project).

/** The route of a project, or of the picker when there is none. */
export function projectPath(projectId?: string | null): string {
  return projectId ? `/p/${encodeURIComponent(projectId)}` : "/";
}
