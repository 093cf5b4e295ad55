// The media library's engine commands: the project's file listing, imports by path (linked in
// place or copied in) and by bytes (spooled in chunks), relink, copy into the project, and the
// event the engine sends after every catalog change. The host's file picker and its native file
// drags are here too: they only ever feed imports.
import type { EngineClient } from "./client";
import { engine } from "./connection";

/** One entry of the project file listing. */
export interface FileNode {
  name: string;
  /** Project-relative path under the library, or the media id of an item linked in place. */
  path: string;
  type: "file" | "dir";
  children?: FileNode[];
  size?: number;
  /** A linked item whose file is missing. */
  offline?: boolean;
}

/** A row of the library catalog as `library_list` answers it. */
export interface LibraryRow {
  id: string;
  path: string;
  filename?: string;
  kind?: string;
  external?: boolean;
  offline?: boolean;
  [key: string]: unknown;
}

export interface LibraryListing {
  files: FileNode[];
  clips: LibraryRow[];
}

/** One imported file: where the media is, its name, the catalog row's path and the library id. */
export interface Uploaded {
  path: string;
  name: string;
  rel: string;
  id: string;
}

export interface ImportFailure {
  path: string;
  name: string;
  error: string;
}

export interface ImportReport {
  imported: Uploaded[];
  failed: ImportFailure[];
  notice: string | null;
}

/** A progress report of a running import: bytes read of the file at `path`. */
export interface ImportProgressReport {
  path: string;
  read: number;
  total: number;
}

export type ImportMode = "link" | "copy";

export function libraryList(projectId: string, client: EngineClient = engine()): Promise<LibraryListing> {
  return client.invoke<LibraryListing>("library_list", { projectId });
}

/** Runs a call with a progress channel open for its lifetime. */
async function withProgress<T>(
  client: EngineClient,
  onProgress: ((report: ImportProgressReport) => void) | undefined,
  call: (channel: number | null) => Promise<T>,
): Promise<T> {
  if (!onProgress) return call(null);
  const channel = client.openChannel<ImportProgressReport>(onProgress);
  try {
    return await call(channel);
  } finally {
    client.closeChannel(channel);
  }
}

export function libraryImportPaths(
  projectId: string,
  paths: string[],
  mode: ImportMode,
  onProgress?: (report: ImportProgressReport) => void,
  client: EngineClient = engine(),
): Promise<ImportReport> {
  return withProgress(client, onProgress, (channel) =>
    client.invoke<ImportReport>("library_import_paths", {
      projectId,
      paths,
      mode,
      ...(channel !== null ? { onProgress: channel } : {}),
    }),
  );
}

export function libraryImportBytesBegin(
  projectId: string,
  name: string,
  mimeType: string,
  client: EngineClient = engine(),
): Promise<{ uploadId: string }> {
  return client.invoke("library_import_bytes_begin", { projectId, name, mimeType });
}

export function libraryImportBytesChunk(
  uploadId: string,
  data: string,
  client: EngineClient = engine(),
): Promise<{ received: number }> {
  return client.invoke("library_import_bytes_chunk", { uploadId, data });
}

export function libraryImportBytesEnd(uploadId: string, client: EngineClient = engine()): Promise<Uploaded> {
  return client.invoke<Uploaded>("library_import_bytes_end", { uploadId });
}

/** Relinks an offline item (and its moved siblings); answers the relinked ids and how many stay offline. */
export function libraryRelink(
  projectId: string,
  id: string,
  path: string,
  client: EngineClient = engine(),
): Promise<{ relinked: string[]; remaining: number }> {
  return client.invoke("library_relink", { projectId, id, path });
}

export function libraryCopyIntoProject(
  projectId: string,
  id: string,
  onProgress?: (report: ImportProgressReport) => void,
  client: EngineClient = engine(),
): Promise<{ ok: boolean; path?: string; error?: string }> {
  return withProgress(client, onProgress, (channel) =>
    client.invoke("library_copy_into_project", {
      projectId,
      id,
      ...(channel !== null ? { onProgress: channel } : {}),
    }),
  );
}

export function onLibraryChanged(
  handler: (payload: { projectId: string }) => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen<{ projectId: string }>("library_changed", handler);
}

// --- the host's picker and native drags ---------------------------------------------------------

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The system file picker; an empty list when the user cancelled. */
export async function dialogOpenFiles(
  options: { title: string; multiple: boolean; filters: FileFilter[] },
  client: EngineClient = engine(),
): Promise<string[]> {
  const answer = await client.invoke<{ paths?: unknown }>("dialog_open_files", { ...options });
  return Array.isArray(answer?.paths) ? answer.paths.filter((p): p is string => typeof p === "string") : [];
}

/** A native file drag over the window, as the host forwards it (position in device pixels). */
export interface OsDragEvent {
  type: "over" | "drop" | "leave";
  position: { x: number; y: number } | null;
  paths: string[];
}

export function onOsDrag(handler: (event: OsDragEvent) => void, client: EngineClient = engine()): () => void {
  return client.listen<OsDragEvent>("os_drag", handler);
}

/** A tool run through the project's tool host; answers the tool's result. */
export function runTool<T = Record<string, unknown>>(
  projectId: string,
  name: string,
  args: Record<string, unknown>,
  client: EngineClient = engine(),
): Promise<T> {
  return client.invoke<T>("tool_run", { projectId, name, args });
}
