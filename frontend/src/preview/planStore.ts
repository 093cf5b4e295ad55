// The preview payload of the active project: fetched when the project becomes active, updated by
// every `preview_plan` event the engine publishes after a timeline change (a delta from the
// revision held, applied here), and fetched again when a proxy or poster lands (so a video the
// page could not decode shows without another edit) or when a delta does not fit the revision
// held. A payload of another project, or an older revision, never replaces the current one.
import { create } from "zustand";
import { applyPreviewPlanDelta, isPlanDelta, type PreviewPlanEvent } from "../store/previewPlanDelta";
import { onMediaIndexed, previewPlanGet, onPreviewPlan } from "./engineApi";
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

function receive(event: PreviewPlanEvent) {
  if (!isPlanDelta(event)) return accept(event);
  const s = usePreviewPlan.getState();
  if (event.projectId !== s.projectId) return;
  if (s.payload && s.payload.revision >= event.revision) return;
  if (s.payload && s.payload.revision === event.base) {
    try {
      return accept(applyPreviewPlanDelta(s.payload, event.delta, event.revision));
    } catch {
      // Falls through: the payload held here is not the one the engine diffed against.
    }
  }
  // A change was missed (or the first fetch is still on its way): the whole payload catches up.
  fetchPlan(event.projectId);
}

let unlisten: (() => void) | null = null;

function fetchPlan(projectId: string) {
  previewPlanGet(projectId).then(accept, (e: unknown) => {
    if (usePreviewPlan.getState().projectId === projectId) usePreviewPlan.setState({ error: String((e as Error)?.message ?? e) });
  });
}

/** Follows `projectId` (null: no project); safe to call on every render with the same id. */
export function followPreviewProject(projectId: string | null) {
  if (usePreviewPlan.getState().projectId === projectId) return;
  usePreviewPlan.setState({ projectId, payload: null, error: null });
  if (!unlisten) {
    const offPlan = onPreviewPlan((event) => receive(event as PreviewPlanEvent));
    const offIndexed = onMediaIndexed((id) => {
      if (id === usePreviewPlan.getState().projectId) fetchPlan(id);
    });
    unlisten = () => {
      offPlan();
      offIndexed();
    };
  }
  if (!projectId) return;
  fetchPlan(projectId);
}
