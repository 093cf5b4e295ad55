// Folder and file-path questions. Without a native chooser the path is typed into an in-page
// dialog; the answer is an absolute path, or null when the user cancelled.
import { askText } from "../store/dialogs";

function absolutePathProblem(value: string): string | null {
  const path = value.trim();
  if (path === "") return "Enter a path.";
  if (!path.startsWith("/") && !/^[A-Za-z]:[\\/]/.test(path)) return "Enter a full path, starting with /.";
  return null;
}

export async function pickFolder(options: { title: string; defaultPath?: string }): Promise<string | null> {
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
 * A file path to save to. With `bareNameHint` a file name alone is accepted too (the caller then
 * saves to its default folder, which the hint names).
 */
export async function pickSavePath(options: {
  title: string;
  defaultPath: string;
  filterName?: string;
  bareNameHint?: string;
}): Promise<string | null> {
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
