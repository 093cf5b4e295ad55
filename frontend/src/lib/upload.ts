// The import doors. A file with a real path (the picker, a native drop) is linked in place; a
// browser-level file without one (a paste, the page's own file input) is copied in, sent to the
// engine in 8 MiB chunks so that the page never holds a large file whole. Every door reports its
// failures in one notice: silence would look like a dead button.
import {
  dialogOpenFiles,
  libraryImportBytesBegin,
  libraryImportBytesChunk,
  libraryImportBytesEnd,
  libraryImportPaths,
  type Uploaded,
} from "../engine/library";
import { platform } from "../platform";
import { askText } from "../store/dialogs";
import { lastSegment, normalizeJobPath, useImportJobs } from "../store/importJobs";
import { useProjectNotice } from "../store/projectNotice";

export type { Uploaded } from "../engine/library";

import { AUDIO_EXTS, IMAGE_EXTS, SUBTITLE_EXTS, VIDEO_EXTS, extOf, kindOf, type MediaKind } from "./mediaKinds";
import { messageOf } from "./errors";
import { own } from "./own";

export { AUDIO_EXTS, IMAGE_EXTS, SUBTITLE_EXTS, VIDEO_EXTS, extOf, kindOf, type MediaKind };

/** What the picker offers under "Media": video, image and audio (subtitles come in elsewhere). */
export const MEDIA_EXTS: readonly string[] = [...VIDEO_EXTS, ...IMAGE_EXTS, ...AUDIO_EXTS];

/** A name ending in any accepted extension, subtitles included. */
export const MEDIA_RE = new RegExp(`\\.(${[...MEDIA_EXTS, ...SUBTITLE_EXTS].join("|")})$`, "i");

/** What a drop zone takes of a drop: the media paths (or files) only, in their order. */
export function mediaOnly<T extends string | { name: string }>(items: readonly T[]): T[] {
  return items.filter((item) => MEDIA_RE.test(typeof item === "string" ? item : item.name));
}

/** Extensions for files that arrive without a usable name. Never derived from the MIME subtype. */
export const MIME_EXT: Readonly<Record<string, string>> = {
  "video/mp4": ".mp4",
  "video/quicktime": ".mov",
  "video/webm": ".webm",
  "audio/mpeg": ".mp3",
  "audio/wav": ".wav",
  "audio/aac": ".aac",
  "audio/mp4": ".m4a",
  "audio/flac": ".flac",
  "audio/ogg": ".ogg",
  "image/png": ".png",
  "image/jpeg": ".jpg",
  "image/gif": ".gif",
  "image/webp": ".webp",
  "image/bmp": ".bmp",
  "image/avif": ".avif",
};

/** Bytes gathered before one chunk goes to the engine. */
export const SPOOL_CHUNK_BYTES = 8 * 1024 * 1024;

export const NO_STORE_MESSAGE = "no project store: media import requires the desktop client";

/** The refusal of a file whose kind the editor does not take, naming what it does take. */
export function unknownKindText(name: string): string {
  const list = (exts: readonly string[]) => exts.join(", ");
  return (
    `'${name}' is not a media file this editor takes: it accepts video (${list(VIDEO_EXTS)}), ` +
    `image (${list(IMAGE_EXTS)}), audio (${list(AUDIO_EXTS)}) or subtitle (${list(SUBTITLE_EXTS)}).`
  );
}

/** Tells the editor store, the library tree and the chat's media list that media arrived. */
export function notifyFilesChanged(): void {
  if (typeof window === "undefined") return;
  try {
    window.dispatchEvent(new Event("tavro:files-changed"));
  } catch {
    // no window to tell
  }
}

export interface DoorFailure {
  name: string;
  error: string;
}

/** One notice for a batch: the failing files by name and the last failure's reason. */
export function failureNotice(failures: DoorFailure[]): string | null {
  if (failures.length === 0) return null;
  const reason = failures[failures.length - 1]!.error;
  if (failures.length === 1) return `Couldn't import ${failures[0]!.name}: ${reason}`;
  return `Couldn't import ${failures.length} files (${failures.map((f) => f.name).join(", ")}): ${reason}`;
}

function reportFailures(failures: DoorFailure[]): void {
  const notice = failureNotice(failures);
  if (notice !== null) useProjectNotice.getState().notify(notice);
}

function requireProject(projectId: string): void {
  if (!projectId) throw new Error(NO_STORE_MESSAGE);
}

// --- paths: linked in place ---------------------------------------------------------------------

/** Imports one file on disk, linked in place or copied in; answers its library row. */
async function importOnePath(projectId: string, path: string, mode: "link" | "copy"): Promise<Uploaded> {
  requireProject(projectId);
  const report = await libraryImportPaths(projectId, [path], mode, ({ path: p, read, total }) =>
    useImportJobs.getState().progress(p, read, total),
  );
  const failure = report.failed[0];
  if (failure) throw new Error(failure.error);
  const uploaded = report.imported[0];
  if (!uploaded) throw new Error(`${lastSegment(path)} was not imported.`);
  notifyFilesChanged();
  return uploaded;
}

/** Links one file in place; answers where it is and its library row. */
export function importFileByReference(projectId: string, path: string): Promise<Uploaded> {
  return importOnePath(projectId, path, "link");
}

/**
 * Links the paths in one engine call (the engine takes them in turn), each shown as an import job
 * until the batch ends; a failure never stops the others, and the failures are reported in one
 * notice. Answers what was linked.
 */
export async function importPaths(projectId: string, paths: string[]): Promise<Uploaded[]> {
  requireProject(projectId);
  if (paths.length === 0) return [];
  const keys = paths.map(normalizeJobPath);
  for (const key of keys) useImportJobs.getState().begin(key, lastSegment(key));
  let report: Awaited<ReturnType<typeof libraryImportPaths>>;
  try {
    report = await libraryImportPaths(projectId, paths, "link", ({ path, read, total }) =>
      useImportJobs.getState().progress(path, read, total),
    );
  } catch (error) {
    reportFailures(paths.map((path) => ({ name: lastSegment(path), error: messageOf(error) })));
    return [];
  } finally {
    for (const key of keys) useImportJobs.getState().finish(key);
  }
  if (report.imported.length > 0) notifyFilesChanged();
  reportFailures(report.failed.map((f) => ({ name: f.name || lastSegment(f.path), error: f.error })));
  return report.imported;
}

/** Paths from the system picker; without a window the path is typed into an in-page dialog. */
export async function pickPaths(options: { title: string; multiple: boolean }): Promise<string[]> {
  if (platform.inWindow) {
    try {
      return await dialogOpenFiles({
        title: options.title,
        multiple: options.multiple,
        filters: [{ name: "Media", extensions: [...MEDIA_EXTS] }],
      });
    } catch (error) {
      if (!/no window is open/i.test(messageOf(error))) throw error;
    }
  }
  const typed = await askText({
    title: options.title,
    label: "File",
    placeholder: "/home/you/Videos/clip.mp4",
    confirmLabel: "Choose",
    validate: (value) => {
      const path = value.trim();
      if (path === "") return "Enter a path.";
      if (!path.startsWith("/")) return "Enter a full path, starting with /.";
      return null;
    },
  });
  return typed === null ? [] : [typed.trim()];
}

/**
 * The picker's import: null outside the host's window (the caller then opens the browser's file
 * chooser); an empty list when the user cancelled; otherwise what `importPaths` linked.
 */
export async function importViaDialog(projectId: string, title: string): Promise<Uploaded[] | null> {
  if (!platform.inWindow) return null;
  const paths = await pickPaths({ title, multiple: true });
  if (paths.length === 0) return [];
  return importPaths(projectId, paths);
}

// --- browser-level files: copied in -------------------------------------------------------------

const B64 = new TextEncoder().encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
const PAD = 61; // "="

/** Base64 of a byte array, written straight into an ASCII buffer (8 MiB chunks stay cheap). */
export function bytesToBase64(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o++] = B64[n >> 18]!;
    out[o++] = B64[(n >> 12) & 63]!;
    out[o++] = B64[(n >> 6) & 63]!;
    out[o++] = B64[n & 63]!;
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const n = (bytes[i]! << 16) | (rest === 2 ? bytes[i + 1]! << 8 : 0);
    out[o++] = B64[n >> 18]!;
    out[o++] = B64[(n >> 12) & 63]!;
    out[o++] = rest === 2 ? B64[(n >> 6) & 63]! : PAD;
    out[o++] = PAD;
  }
  return new TextDecoder("ascii").decode(out);
}

function joinChunks(chunks: Uint8Array[], size: number): Uint8Array {
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

/** The name a browser-level file is registered under. */
export function uploadName(file: Pick<File, "name" | "type">): string {
  let name = lastSegment(file.name.trim());
  if (name === "") name = "upload.bin";
  if (extOf(name) === "") name += own(MIME_EXT, file.type.toLowerCase()) ?? "";
  return name;
}

let uploadSerial = 0;

/** Copies one browser-level file into the project, spooled to disk in 8 MiB chunks. */
export async function importFile(projectId: string, file: File): Promise<Uploaded> {
  requireProject(projectId);
  const name = uploadName(file);
  // Unknown kinds are refused here, before any byte is sent.
  if (kindOf(name) === null) throw new Error(unknownKindText(name));
  const jobKey = `upload-${++uploadSerial}/${name}`;
  const jobs = useImportJobs.getState();
  jobs.begin(jobKey, name);
  try {
    const { uploadId } = await libraryImportBytesBegin(projectId, name, file.type);
    const reader = file.stream().getReader();
    let held: Uint8Array[] = [];
    let heldBytes = 0;
    let sent = 0;
    const send = async (bytes: Uint8Array) => {
      await libraryImportBytesChunk(uploadId, bytesToBase64(bytes));
      sent += bytes.length;
      useImportJobs.getState().progress(jobKey, sent, file.size);
    };
    // Whole 8 MiB chunks go out as soon as they are held; the rest waits for more bytes.
    const sendFull = async () => {
      if (heldBytes < SPOOL_CHUNK_BYTES) return;
      const joined = joinChunks(held, heldBytes);
      let at = 0;
      while (joined.length - at >= SPOOL_CHUNK_BYTES) {
        await send(joined.subarray(at, at + SPOOL_CHUNK_BYTES));
        at += SPOOL_CHUNK_BYTES;
      }
      held = at < joined.length ? [joined.subarray(at)] : [];
      heldBytes = joined.length - at;
    };
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      held.push(value);
      heldBytes += value.length;
      await sendFull();
    }
    if (heldBytes > 0) await send(joinChunks(held, heldBytes));
    const uploaded = await libraryImportBytesEnd(uploadId);
    notifyFilesChanged();
    return uploaded;
  } finally {
    useImportJobs.getState().finish(jobKey);
  }
}

/** Copies each file in turn; a failure never stops the others. */
export async function uploadFiles(projectId: string, files: File[]): Promise<Uploaded[]> {
  requireProject(projectId);
  const done: Uploaded[] = [];
  const failures: DoorFailure[] = [];
  for (const file of files) {
    try {
      done.push(await importFile(projectId, file));
    } catch (error) {
      failures.push({ name: uploadName(file), error: messageOf(error) });
    }
  }
  reportFailures(failures);
  return done;
}

// --- clipboard and drop items -------------------------------------------------------------------

/** The part of a clipboard or drop item this module reads. */
export interface ItemLike {
  kind: string;
  type: string;
  getAsFile(): File | null;
}

const MEDIA_TYPE = /^(image|video|audio)\//i;

function toMediaFiles(items: ItemLike[]): File[] {
  const out: File[] = [];
  const now = Date.now();
  items.forEach((item, index) => {
    const file = item.getAsFile();
    if (!file) return;
    if (MEDIA_RE.test(file.name)) {
      out.push(file);
      return;
    }
    const ext = own(MIME_EXT, item.type.toLowerCase());
    // A name that only looks valid would be worse than not importing at all.
    if (ext) out.push(new File([file], `paste-${now}-${index}${ext}`, { type: item.type }));
  });
  return out;
}

/**
 * The media files that clipboard or drop items carry. A copied video often comes with a still of
 * its first frame; the still is taken only when nothing richer can be had.
 */
export function filesFromItems(items: ArrayLike<ItemLike> | Iterable<ItemLike>): File[] {
  const media = Array.from(items as ArrayLike<ItemLike>).filter((i) => i.kind === "file" && MEDIA_TYPE.test(i.type));
  const richer = toMediaFiles(media.filter((i) => !/^image\//i.test(i.type)));
  if (richer.length > 0) return richer;
  return toMediaFiles(media);
}

/** Names of the files among the items that no accepted kind fits (for the refusal). */
export function refusedItemNames(items: ArrayLike<ItemLike> | Iterable<ItemLike>): string[] {
  const names: string[] = [];
  for (const item of Array.from(items as ArrayLike<ItemLike>)) {
    if (item.kind !== "file") continue;
    const file = item.getAsFile();
    if (!file) continue;
    if (MEDIA_RE.test(file.name)) continue;
    if (MEDIA_TYPE.test(item.type) && own(MIME_EXT, item.type.toLowerCase())) continue;
    names.push(file.name.trim() !== "" ? lastSegment(file.name) : item.type || "pasted file");
  }
  return names;
}

/**
 * Imports what a paste carries: media files are copied in; files of kinds the editor does not take
 * are refused with the accepted list. Answers whether the paste was taken (nothing media-like, no
 * file at all: the paste is left alone).
 */
export function importPastedItems(projectId: string, items: ArrayLike<ItemLike> | Iterable<ItemLike>): Promise<Uploaded[]> | null {
  const list = Array.from(items as ArrayLike<ItemLike>);
  const files = filesFromItems(list);
  if (files.length > 0) return uploadFiles(projectId, files);
  const refused = refusedItemNames(list);
  if (refused.length === 0) return null;
  reportFailures(refused.map((name) => ({ name, error: unknownKindText(name) })));
  return Promise.resolve([]);
}

/** Copies one file on disk into the project (hashed while copied); answers its library row. */
export function copyFileIn(projectId: string, path: string): Promise<Uploaded> {
  return importOnePath(projectId, path, "copy");
}
