// What the engine says about the routed project: whether its document is loaded, why it could
// not be opened, and whether edits have not reached the disk yet. Sent as `editor_status` at every
// attach, at every route change and whenever the unsaved state flips.
import type { EngineClient } from "./client";
import { engine } from "./connection";

export interface EditorStatus {
  /** The routed project, or null on the picker. */
  projectId: string | null;
  /** Its document is open in the engine. */
  loaded: boolean;
  /** Why it could not be opened (one sentence), or null. */
  error: string | null;
  /** Edits that autosave has not yet written. */
  dirty: boolean;
}

export function onEditorStatus(
  handler: (status: EditorStatus) => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen<EditorStatus>("editor_status", handler);
}
