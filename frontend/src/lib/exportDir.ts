// The folder of the last export, remembered so the next save dialog starts there.
import { getPref, setPref } from "../store/prefs";

const KEY = "tavro.export_dir";

/** The stored folder when it is a non-blank text, else null. */
export function lastExportDir(): string | null {
  try {
    const stored = getPref(KEY);
    return stored !== null && stored.trim() !== "" ? stored : null;
  } catch {
    return null;
  }
}

/** The folder part of a chosen file path, or null when it has none. */
export function folderOf(filePath: string): string | null {
  const cut = Math.max(filePath.lastIndexOf("/"), filePath.lastIndexOf("\\"));
  return cut > 0 ? filePath.slice(0, cut) : null;
}

/** Remembers the folder of a chosen file path; a bare file name stores nothing. */
export function rememberExportDir(filePath: string): void {
  const folder = folderOf(filePath);
  if (folder !== null) void setPref(KEY, folder);
}
