// Folder and file-path questions. In the desktop window they are the system's choosers (the save
// chooser asks before replacing a file); without a window (the page in a browser, a run without a
// window) the path is typed into an in-page dialog. The answer is an absolute path, or null when
// the user cancelled.
import { EngineError } from "../engine/client";
import { engine } from "../engine/connection";
import { askText } from "../store/dialogs";
import { platform } from "./index";

function absolutePathProblem(value: string): string | null {
  const path = value.trim();
  if (path === "") return "Enter a path.";
  if (!path.startsWith("/") && !/^[A-Za-z]:[\\/]/.test(path)) return "Enter a full path, starting with /.";
  return null;
}

const NO_WINDOW = "No window is open.";

/**
 * Asks the host's chooser: {path} (null when cancelled), or undefined when there is no window to
 * show one over, and the typed question takes its place.
 */
async function nativeChooser(command: "dialog_save_file" | "dialog_pick_folder", args: Record<string, unknown>): Promise<string | null | undefined> {
  if (!platform.inWindow) return undefined;
  try {
    const answer = await engine().invoke<{ path?: unknown }>(command, args);
    return typeof answer?.path === "string" && answer.path !== "" ? answer.path : null;
  } catch (error) {
    // An older host without the command, or a run without a window: type the path instead.
    if (error instanceof EngineError && (error.message === NO_WINDOW || /not found/i.test(error.message))) return undefined;
    throw error;
  }
}

export async function pickFolder(options: { title: string; defaultPath?: string }): Promise<string | null> {
  const native = await nativeChooser("dialog_pick_folder", { title: options.title, ...(options.defaultPath ? { defaultPath: options.defaultPath } : {}) });
  if (native !== undefined) return native;
  const answer = await askText({
    title: options.title,
    label: "Folder",
    initial: options.defaultPath ?? "",
    placeholder: "/home/you/Videos",
    confirmLabel: "Choose",
    validate: absolutePathProblem,
  });
  return answer === null ? null : answer.trim();
}

/**
 * A file path to save to. With `bareNameHint` a file name alone is accepted too in the typed
 * question (the caller then saves to its default folder, which the hint names); the system
 * chooser always answers a full path.
 */
export async function pickSavePath(options: {
  title: string;
  defaultPath: string;
  filterName?: string;
  /** The filter's extensions, without the dot. */
  extensions?: string[];
  bareNameHint?: string;
}): Promise<string | null> {
  const filters = options.filterName && options.extensions?.length ? [{ name: options.filterName, extensions: options.extensions }] : [];
  const native = await nativeChooser("dialog_save_file", { title: options.title, defaultPath: options.defaultPath, filters });
  if (native !== undefined) return native;
  const kind = options.filterName ? `File (${options.filterName})` : "File";
  const answer = await askText({
    title: options.title,
    label: options.bareNameHint ? `${kind} — ${options.bareNameHint}` : kind,
    initial: options.defaultPath,
    placeholder: "/home/you/Downloads/file",
    confirmLabel: "Save",
    validate: (value) => {
      const bare = !/[\\/]/.test(value.trim());
      if (options.bareNameHint && bare) return value.trim() === "" ? "Enter a file name." : null;
      return absolutePathProblem(value);
    },
  });
  return answer === null ? null : answer.trim();
}
