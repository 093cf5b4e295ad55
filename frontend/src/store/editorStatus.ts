// The routed project as the engine has it: loaded or not, why not, and whether edits have not
// reached the disk yet. The close guard and the "Unsaved" indicator read it.
import { create } from "zustand";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";
import { onEditorStatus, type EditorStatus } from "../engine/editorStatus";

export const useEditorStatus = create<EditorStatus>()(() => ({
  projectId: null,
  loaded: false,
  error: null,
  dirty: false,
}));

export function bindEditorStatus(client: EngineClient = engine()): () => void {
  return onEditorStatus((status) => useEditorStatus.setState({ ...status }), client);
}
