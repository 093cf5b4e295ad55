// The open project's media as its library catalog records it: readable names for clip labels (a
// clip stores a bare library id), and the readiness of rows still being generated or whose
// generation failed, so a clip whose media does not exist yet says so instead of drawing black.
// The catalog is read again whenever the engine reports a library change for this project.
// `stills` counts the posters and proxies the background indexer has made, so stills look again;
// `processing` is on while the indexer runs a slow transcode for this project.
import { create } from "zustand";
import type { EngineClient } from "../engine/client";
import { libraryList, onLibraryChanged, type LibraryRow } from "../engine/library";
import { own, ownTable } from "../lib/own";

export type MediaStatus = "generating" | "failed";

interface EditorMediaState {
  projectId: string | null;
  /** Media not ready, by library id and by catalog path; ready media is absent. */
  statuses: Record<string, MediaStatus>;
  /** File names by library id. */
  names: Record<string, string>;
  stills: number;
  processing: boolean;
}

export const useEditorMedia = create<EditorMediaState>()(() => ({ projectId: null, statuses: {}, names: {}, stills: 0, processing: false }));

const slashes = (p: string) => p.replace(/\\/g, "/");

/** The not-ready statuses of a catalog listing, reachable by row id and by row path. */
export function statusesOf(rows: LibraryRow[]): Record<string, MediaStatus> {
  const out = ownTable<MediaStatus>();
  for (const row of rows) {
    const status = row.status;
    if (status !== "generating" && status !== "failed") continue;
    if (typeof row.id === "string" && row.id) out[row.id] = status;
    if (typeof row.path === "string" && row.path) out[slashes(row.path)] = status;
  }
  return out;
}

/** The name of every catalog row, by library id: its file name trimmed, else its path's last segment. */
export function namesOf(rows: LibraryRow[]): Record<string, string> {
  const out = ownTable<string>();
  for (const row of rows) {
    if (typeof row.id !== "string" || !row.id) continue;
    const filename = typeof row.filename === "string" ? row.filename.trim() : "";
    const segment = typeof row.path === "string" ? (row.path.split(/[\\/]/).pop() ?? "") : "";
    const name = filename || segment;
    if (name) out[row.id] = name;
  }
  return out;
}

/** The status of a clip's media reference, or null when it is ready or not in the catalog. */
export function mediaStatusOf(statuses: Record<string, MediaStatus>, ref: unknown): MediaStatus | null {
  if (typeof ref !== "string" || ref === "") return null;
  return own(statuses, ref) ?? own(statuses, slashes(ref)) ?? null;
}

export function useClipMediaStatus(ref: unknown): MediaStatus | null {
  return useEditorMedia((s) => mediaStatusOf(s.statuses, ref));
}

/**
 * Where the editor's project comes from: its id now, and a subscription to its changes. The editor
 * store passes itself in, so this module does not import it back.
 */
export interface ProjectSource {
  current(): string | null;
  subscribe(listener: () => void): () => void;
}

/** Keeps the statuses of the editor's project current; answers the function that stops it. */
export function bindEditorMedia(client: EngineClient, project: ProjectSource): () => void {
  let seq = 0;
  const refresh = (projectId: string | null) => {
    const mine = ++seq;
    if (!projectId) {
      useEditorMedia.setState({ projectId: null, statuses: {}, names: {}, processing: false });
      return;
    }
    if (useEditorMedia.getState().projectId !== projectId) useEditorMedia.setState({ projectId, statuses: {}, names: {}, processing: false });
    libraryList(projectId, client)
      .then((listing) => {
        // A listing that answers after the project changed or a newer read began is stale.
        if (mine !== seq) return;
        const rows = Array.isArray(listing.clips) ? listing.clips : [];
        useEditorMedia.setState({ projectId, statuses: statusesOf(rows), names: namesOf(rows) });
      })
      .catch(() => undefined);
  };
  let current = project.current();
  refresh(current);
  const offProject = project.subscribe(() => {
    const now = project.current();
    if (now === current) return;
    current = now;
    refresh(current);
  });
  const offLibrary = onLibraryChanged((payload) => {
    if (payload?.projectId && payload.projectId === current) refresh(current);
  }, client);
  const offIndexed = client.listen<{ projectId: string }>("media_indexed", (payload) => {
    if (payload?.projectId && payload.projectId === current) {
      useEditorMedia.setState((s) => ({ stills: s.stills + 1 }));
    }
  });
  const offProcessing = client.listen<{ projectId: string; active: boolean }>("media_processing", (payload) => {
    if (payload?.projectId && payload.projectId === current) useEditorMedia.setState({ processing: payload.active === true });
  });
  return () => {
    seq++;
    offProject();
    offLibrary();
    offIndexed();
    offProcessing();
  };
}
