// The menu's Export command, started by the export dialog with its settings: ask where first (so
// that cancelling leaves nothing behind), then run the export tool through the engine. The tool's
// answer only means the encode was queued; the job then follows that encode's progress and ends
// when it settles, all of which the engine publishes.
import { EngineError } from "../../engine/client";
import { exportCancel, exportFreePath, exportStart, type ExportStartArgs } from "../../engine/exportJob";
import { lastExportDir, rememberExportDir } from "../../lib/exportDir";
import { safeFileName } from "../../lib/projectNames";
import { platform } from "../../platform";
import { pickSavePath } from "../../platform/dialogs";
import { askConfirm } from "../../store/dialogs";
import { abortRunningExport, exportRunning, takeAbortRequest, useExportJob } from "../../store/exportJob";
import { useProjects } from "../../store/projects";
import type { ExportSettings } from "./ExportDialog";
import { messageOf } from "../../lib/errors";

const FALLBACK_STEM = "tavro-export";

/** The project folder's base name, the stem every default export name starts from. */
export function defaultExportStem(projectFolder: string): string {
  const trimmed = projectFolder.replace(/[\\/]+$/, "");
  const base = trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1).trim();
  return base === "" ? FALLBACK_STEM : base;
}

function projectOf(projectId: string): { name: string; path: string } | undefined {
  const { active, projects } = useProjects.getState();
  if (active?.id === projectId) return active;
  return projects.find((p) => p.id === projectId);
}

/**
 * The name the export is offered under: the project's own name made safe for a file name, else
 * (no name) its folder's base name. The folder carries an id suffix the user never chose.
 */
export function exportFileStem(projectId: string): string {
  const project = projectOf(projectId);
  const named = safeFileName(project?.name ?? "", "");
  return named !== "" ? named : defaultExportStem(project?.path ?? "");
}

/** The user's Downloads folder as the host reported it, or null. */
function downloadsFolder(): string | null {
  const dir = window.__HOST_INTERNALS__?.downloadsDir;
  return typeof dir === "string" && dir !== "" ? dir : null;
}

/** What the save question offers first: the last export folder, else Downloads, plus the name. */
export function defaultExportPath(projectId: string): string {
  const file = `${exportFileStem(projectId)}.mp4`;
  const folder = lastExportDir() ?? downloadsFolder();
  return folder === null ? file : `${folder.replace(/[\\/]+$/, "")}/${file}`;
}

/** The first offer, under a name no file takes yet, so saving with it never replaces one. */
async function offeredExportPath(projectId: string): Promise<string> {
  const folder = lastExportDir() ?? downloadsFolder();
  try {
    return (await exportFreePath(projectId, folder)).path;
  } catch {
    return defaultExportPath(projectId);
  }
}

/** Asks where to save; a file name alone goes to Downloads. Null when the user cancelled. */
async function chooseDestination(projectId: string): Promise<{ outputPath?: string } | null> {
  const chosen = await pickSavePath({
    title: "Export video",
    defaultPath: await offeredExportPath(projectId),
    filterName: "MP4 video",
    extensions: ["mp4"],
    bareNameHint: "a name alone saves to Downloads",
  });
  if (chosen === null) return null;
  if (/[\\/]/.test(chosen)) {
    rememberExportDir(chosen);
    return { outputPath: chosen };
  }
  const downloads = downloadsFolder();
  // Without a known Downloads folder the engine picks a free name there itself.
  return downloads === null ? {} : { outputPath: `${downloads.replace(/[\\/]+$/, "")}/${chosen}` };
}

export async function startExport(projectId: string | null, settings: ExportSettings): Promise<void> {
  if (projectId === null || exportRunning()) return;
  const job = useExportJob.getState();

  let destination: { outputPath?: string } | null = {};
  if (platform.name === "desktop") {
    try {
      destination = await chooseDestination(projectId);
    } catch (error) {
      job.finish({ phase: "failed", error: messageOf(error) });
      return;
    }
    if (destination === null) return;
  }

  takeAbortRequest();
  job.begin(() => abortRunningExport());
  const args: ExportStartArgs = { projectId, resolution: settings.resolution, quality: settings.quality, ...destination };
  if (settings.fps !== null) args.fps = settings.fps;
  try {
    let result = await exportStart(args);
    if (!result.ok && result.exists && args.outputPath !== undefined) {
      // A file is already there: it is replaced only when the user says so.
      const name = args.outputPath.slice(Math.max(args.outputPath.lastIndexOf("/"), args.outputPath.lastIndexOf("\\")) + 1);
      const replace = await askConfirm({
        title: "Replace existing file?",
        message: `"${name}" already exists. Replace it with this export?`,
        confirmLabel: "Replace",
        danger: true,
      });
      if (!replace) {
        takeAbortRequest();
        useExportJob.getState().finish({ phase: "cancelled" });
        return;
      }
      result = await exportStart({ ...args, replace: true });
    }
    const abortedEarly = takeAbortRequest();
    if (result.ok && result.job_id) {
      // Cancelled while the tool was still answering: stop the encode it has just queued.
      if (abortedEarly) await exportCancel(result.job_id).catch(() => undefined);
      return;
    }
    useExportJob.getState().finish(
      abortedEarly ? { phase: "cancelled" } : { phase: "failed", error: result.error || "unknown error" },
    );
  } catch (error) {
    const abortedEarly = takeAbortRequest();
    const message = error instanceof EngineError || error instanceof Error ? error.message : String(error);
    useExportJob.getState().finish(abortedEarly ? { phase: "cancelled" } : { phase: "failed", error: message });
  }
}
