// The preview's engine commands and event (see engine/src/preview/commands.h).
import { engine } from "../engine/connection";
import type { EngineClient } from "../engine/client";
import type { PreviewPayload } from "./plan";
import type { FontSource } from "./text";

export function previewPlanGet(projectId: string, client: EngineClient = engine()): Promise<PreviewPayload> {
  return client.invoke<PreviewPayload>("preview_plan_get", { projectId });
}

export function onPreviewPlan(handler: (payload: PreviewPayload) => void, client: EngineClient = engine()): () => void {
  return client.listen<PreviewPayload>("preview_plan", handler);
}

/** A proxy or poster of the project landed: addresses the plan gave may now have better stand-ins. */
export function onMediaIndexed(handler: (projectId: string) => void, client: EngineClient = engine()): () => void {
  return client.listen<{ projectId?: string }>("media_indexed", (p) => {
    if (typeof p?.projectId === "string") handler(p.projectId);
  });
}

export interface ConformedWindow {
  path: string | null;
  url?: string;
}

export function conformAudio(
  projectId: string,
  source: string,
  startSec: number,
  endSec: number,
  client: EngineClient = engine(),
): Promise<ConformedWindow> {
  return client.invoke<ConformedWindow>("preview_conform_audio", { projectId, source, startSec, endSec });
}

export async function previewFonts(client: EngineClient = engine()): Promise<FontSource[]> {
  const answer = await client.invoke<{ fonts: { family: string; data: string }[] }>("preview_fonts", {});
  return answer.fonts.map((f) => {
    const bin = atob(f.data);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return { family: f.family, data: bytes.buffer };
  });
}

export interface SourceAddress {
  url: string | null;
  path: string | null;
}

/** The asset address of one library item (a generated proxy in place of a video when one exists). */
export function previewSourceUrl(projectId: string, source: string, client: EngineClient = engine()): Promise<SourceAddress> {
  return client.invoke<SourceAddress>("preview_source_url", { projectId, source });
}

/** Keeps a captured JPEG as the project's thumbnail (internals/thumbnail.jpg). */
export async function saveThumbnail(projectId: string, jpeg: Uint8Array, client: EngineClient = engine()): Promise<boolean> {
  let bin = "";
  for (let i = 0; i < jpeg.length; i += 0x8000) bin += String.fromCharCode(...jpeg.subarray(i, i + 0x8000));
  const answer = await client.invoke<{ saved: boolean }>("preview_thumbnail_save", { projectId, data: btoa(bin) });
  return answer.saved === true;
}
