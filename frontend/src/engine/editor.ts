// The manual editor's engine commands: load the routed project's timeline, apply one edit per
// gesture, undo and redo, and the timeline event the engine sends for every change, whoever made
// it. A command's own change arrives as an event before its reply.
import type { TimelineDelta } from "../lib/timeline/delta";
import type { Timeline } from "../lib/timeline/types";
import type { EngineClient } from "./client";
import { engine } from "./connection";

export interface TimelineSnapshot {
  projectId: string;
  revision: number;
  timeline: Timeline;
  dirty?: boolean;
}

/** The engine's receipt: ok, or the refusal in one sentence. */
export interface EditReceipt {
  ok: boolean;
  error?: string;
  new_clip_ids?: string[];
  [key: string]: unknown;
}

export function loadTimeline(projectId: string, client: EngineClient = engine()): Promise<TimelineSnapshot> {
  return client.invoke<TimelineSnapshot>("editor_timeline", { projectId });
}

export function editTimeline(
  projectId: string,
  action: string,
  args: Record<string, unknown>,
  client: EngineClient = engine(),
): Promise<EditReceipt> {
  return client.invoke<EditReceipt>("editor_edit", { projectId, action, args });
}

export function undoTimeline(projectId: string, client: EngineClient = engine()): Promise<EditReceipt> {
  return client.invoke<EditReceipt>("editor_undo", { projectId });
}

export function redoTimeline(projectId: string, client: EngineClient = engine()): Promise<EditReceipt> {
  return client.invoke<EditReceipt>("editor_redo", { projectId });
}

/**
 * A change as the engine publishes it: the whole timeline, or (once the engine has published one)
 * what changed since revision `base`.
 */
export type TimelineEvent =
  | TimelineSnapshot
  | { projectId: string; revision: number; base: number; delta: TimelineDelta; dirty?: boolean };

export function onTimeline(handler: (event: TimelineEvent) => void, client: EngineClient = engine()): () => void {
  return client.listen<TimelineEvent>("editor_timeline", handler);
}

export interface EditorContext {
  /** The project described: the engine drops a late push about a project the editor has left. */
  projectId: string;
  playheadFrame: number | null;
  selectedClipIds: string[];
  selectedRange: { startFrame: number; endFrame: number } | null;
  selectedGap: { trackId: string; atFrame: number } | null;
}

export function pushEditorContext(context: EditorContext, client: EngineClient = engine()): Promise<unknown> {
  return client.invoke("editor_context_set", { ...context });
}

/** The page address of a clip's still (library thumbnail, poster or the image itself), or null. */
export async function clipThumbnailUrl(projectId: string, source: string, client: EngineClient = engine()): Promise<string | null> {
  const answer = await client.invoke<{ url: string | null }>("editor_clip_thumbnail", { projectId, source });
  return answer.url ?? null;
}

/** A clip's source length in project frames, or null when unknown or unbounded (stills, text). */
export async function clipSourceFrames(projectId: string, clipId: string, client: EngineClient = engine()): Promise<number | null> {
  const answer = await client.invoke<{ frames: number | null }>("editor_clip_source_frames", { projectId, clipId });
  return typeof answer.frames === "number" && answer.frames > 0 ? answer.frames : null;
}
