// The chat's attachments go through the same import doors as the library: linked in place by path
// in the window (the attach dialog, a native drop), copied in by the chunked upload otherwise (the
// page's file chooser, a paste, a browser drop). The page never holds a whole file, and the model
// reads each attachment by its library reference, never by a path on the user's machine.
import type { Attachment } from "../../engine/chat";
import type { Uploaded } from "../../lib/upload";
import { importPaths, importViaDialog, mediaOnly, uploadFiles } from "../../lib/upload";
import { useProjectNotice } from "../../store/projectNotice";
import { attachmentKindFromName } from "./chatCopy";
import { messageOf } from "../../lib/errors";

function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || path.startsWith("\\") || /^[A-Za-z]:[\\/]/.test(path);
}

/**
 * The attachment for an imported item: its project-relative reference, or, for media linked in
 * place (whose only path is the user's own), its library id. Subtitles are imported, not attached.
 */
export function attachmentOf(item: Uploaded): Attachment | null {
  const kind = attachmentKindFromName(item.name);
  if (kind === null) return null;
  const ref = item.rel && !isAbsolutePath(item.rel) ? item.rel : item.id;
  if (!ref) return null;
  return { path: ref, kind, caption: item.name };
}

export function attachmentsOf(items: Uploaded[]): Attachment[] {
  return items.map(attachmentOf).filter((a): a is Attachment => a !== null);
}

async function attaching(run: () => Promise<Uploaded[] | null>): Promise<Attachment[]> {
  try {
    return attachmentsOf((await run()) ?? []);
  } catch (error) {
    useProjectNotice.getState().notify(`Couldn't attach: ${messageOf(error)}`);
    return [];
  }
}

/** The window's "Attach media" dialog (in a browser the page's file chooser opens instead). */
export function attachViaDialog(projectId: string): Promise<Attachment[]> {
  return attaching(() => importViaDialog(projectId, "Attach media"));
}

/** Files the page holds (chosen, pasted or dropped in a browser), copied in chunk by chunk. */
export function attachFiles(projectId: string, files: File[]): Promise<Attachment[]> {
  if (files.length === 0) return Promise.resolve([]);
  return attaching(() => uploadFiles(projectId, files));
}

/** Paths dropped on the chat from another program, linked in place; other files are left out. */
export function attachPaths(projectId: string, paths: string[]): Promise<Attachment[]> {
  const media = mediaOnly(paths);
  if (media.length === 0) return Promise.resolve([]);
  return attaching(() => importPaths(projectId, media));
}
