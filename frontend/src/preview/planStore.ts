// The preview payload of the active project: fetched when the project becomes active and replaced
// by every `preview_plan` event the engine publishes after a timeline change. A payload of another
// project, or an older revision, never replaces the current one.
import { create } from "zustand";
import { previewPlanGet, onPreviewPlan } from "./engineApi";
import type { PreviewPayload } from "./plan";

interface PlanState {
  projectId: string | null;
  payload: PreviewPayload | null;
  error: string | null;
}

export const usePreviewPlan = create<PlanState>()(() => ({ projectId: null, payload: null, error: null }));

function accept(p: PreviewPayload) {
  const s = usePreviewPlan.getState();
  if (p.projectId !== s.projectId) return;
  if (s.payload && s.payload.revision > p.revision) return;
  usePreviewPlan.setState({ payload: p, error: null });
}

let unlisten: (() => void) | null = null;

/** Follows `projectId` (null: no project); safe to call on every render with the same id. */
export function followPreviewProject(projectId: string | null) {
  if (usePreviewPlan.getState().projectId === projectId) return;
  usePreviewPlan.setState({ projectId, payload: null, error: null });
  if (!unlisten) unlisten = onPreviewPlan(accept);
  if (!projectId) return;
  previewPlanGet(projectId).then(accept, (e: unknown) => {
    if (usePreviewPlan.getState().projectId === projectId) usePreviewPlan.setState({ error: String((e as Error)?.message ?? e) });
  });
}
