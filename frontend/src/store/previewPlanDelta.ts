// The page's half of the published preview-plan delta (the engine's preview/plan_delta.h describes
// the form). Applying keeps the very objects of every plan clip and audio entry that did not
// change, and the payload it gives is the one a whole publication of the same revision would be.
import { listFromItems, withObjectDelta, type ListItem, type ObjectDelta } from "../lib/jsonDelta";
import type { PreviewPayload } from "../preview/plan";

export interface PreviewPlanDelta {
  plan: ObjectDelta & { clips?: ListItem<PreviewPayload["plan"]["clips"][number]>[] };
  urls: ObjectDelta;
  colours?: ObjectDelta;
  audio?: ListItem<PreviewPayload["audio"][number]>[];
}

/** A `preview_plan` event: the payload whole, or what changed since revision `base`. */
export type PreviewPlanEvent = PreviewPayload | { projectId: string; revision: number; base: number; delta: PreviewPlanDelta };

export function isPlanDelta(event: PreviewPlanEvent): event is Extract<PreviewPlanEvent, { delta: PreviewPlanDelta }> {
  return "delta" in event;
}

const refusal = "preview plan delta names entries the page does not hold";

/** `before` with the delta applied, under `revision`; throws when the delta names entries `before` lacks. */
export function applyPreviewPlanDelta(before: PreviewPayload, delta: PreviewPlanDelta, revision: number): PreviewPayload {
  const plan = withObjectDelta(before.plan, delta.plan);
  plan.clips = delta.plan.clips ? listFromItems(before.plan.clips, delta.plan.clips, refusal) : before.plan.clips;
  return {
    ...before,
    revision,
    plan,
    urls: withObjectDelta(before.urls, delta.urls),
    colours: delta.colours ? withObjectDelta(before.colours ?? {}, delta.colours) : before.colours,
    audio: delta.audio ? listFromItems(before.audio, delta.audio, refusal) : before.audio,
  };
}
