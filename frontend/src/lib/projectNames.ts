// Names, folder names and dates of projects as the picker and the dialogs show and build them.
import type { ProjectListEntry } from "../engine/projects";

const UNSAFE_RUN = /[^\p{L}\p{N}_.\- ]+/gu;

/** Every run of characters other than letters, digits, "_", ".", "-" and blank becomes "_". */
export function safeFileName(name: string, fallback = "project"): string {
  const safe = name.replace(UNSAFE_RUN, "_").trim();
  return safe === "" ? fallback : safe;
}

/**
 * Why a project name cannot be used, or null. "." and ".." would name the chosen folder itself or
 * its parent, and a trailing dot or space is dropped by some file systems, so two names could
 * share one folder.
 */
export function projectNameProblem(raw: string): string | null {
  const name = raw.trim();
  if (name === "") return "Enter a name for the project.";
  if (name === "." || name === "..") return 'A project can\'t be called "." or "..".';
  if (/[.\s]$/.test(raw)) {
    return "A project name can't end with a dot or a space.";
  }
  return null;
}

/** The new project's own folder inside a chosen parent folder. */
export function projectFolderIn(parent: string, name: string): string {
  const base = parent.replace(/[\\/]+$/, "");
  return `${base}/${safeFileName(name.trim(), "Untitled")}`;
}

/** The project name a description gives: its first sentence, cut to 48 characters. */
export function nameFromDescription(description: string): string {
  const first = description.split(/[.!?\r\n]/, 1)[0]?.trim() ?? "";
  if (first === "") return "Untitled";
  const chars = [...first];
  return chars.length > 48 ? `${chars.slice(0, 45).join("")}…` : first;
}

function openedAt(entry: ProjectListEntry): number | null {
  if (!entry.lastOpenedAt) return null;
  const t = Date.parse(entry.lastOpenedAt);
  return Number.isNaN(t) ? null : t;
}

/** Newest first; an entry without a readable date compares equal to every other. */
export function sortRecent(entries: readonly ProjectListEntry[]): ProjectListEntry[] {
  return [...entries].sort((a, b) => {
    const ta = openedAt(a);
    const tb = openedAt(b);
    if (ta === null || tb === null) return 0;
    return tb - ta;
  });
}

/** "just now", "5m ago", "3h ago", "2d ago", else the date; nothing for no or a bad date. */
export function timeAgo(iso: string | null, now: number = Date.now()): string {
  if (!iso) return "";
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return "";
  const minutes = Math.round((now - t) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.round(hours / 24);
  if (days < 30) return `${days}d ago`;
  return new Date(t).toLocaleDateString();
}

/**
 * Where Save As proposes to put the copy: beside the project's folder, under the project's safe
 * name. A full path, so that the typed question (without a window) accepts its own proposal.
 */
export function saveAsDefault(name: string, folder: string | undefined): string {
  const parent = (folder ?? "").replace(/[\\/]+$/, "").replace(/[\\/][^\\/]*$/, "");
  return parent ? projectFolderIn(parent, name) : safeFileName(name);
}
