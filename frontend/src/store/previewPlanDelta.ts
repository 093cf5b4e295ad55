// The page's half of the published preview-plan delta (the engine's preview/plan_delta.h describes
// the form). Applying keeps the very objects of every plan clip and audio entry that did not
// change, and the payload it gives is the one a whole publication of the same revision would be.
import type { PreviewPayload } from "../preview/plan";

type Item<T> = T | [number, number];

export interface ObjectDelta {
  keys: Record<string, unknown>;
  drop: string[];
}

export interface PreviewPlanDelta {
  plan: ObjectDelta & { clips?: Item<PreviewPayload["plan"]["clips"][number]>[] };
  urls: ObjectDelta;
  audio?: Item<PreviewPayload["audio"][number]>[];
}

/** A `preview_plan` event: the payload whole, or what changed since revision `base`. */
export type PreviewPlanEvent = PreviewPayload | { projectId: string; revision: number; base: number; delta: PreviewPlanDelta };

export function isPlanDelta(event: PreviewPlanEvent): event is Extract<PreviewPlanEvent, { delta: PreviewPlanDelta }> {
  return "delta" in event;
}

/** `before` with the delta applied, under `revision`; throws when the delta names entries `before` lacks. */
export function applyPreviewPlanDelta(before: PreviewPayload, delta: PreviewPlanDelta, revision: number): PreviewPayload {
  const plan = withObjectDelta(before.plan as unknown as Record<string, unknown>, delta.plan) as unknown as PreviewPayload["plan"];
  plan.clips = delta.plan.clips ? items(before.plan.clips, delta.plan.clips) : before.plan.clips;
  return {
    ...before,
    revision,
    plan,
    urls: withObjectDelta(before.urls, delta.urls) as Record<string, string>,
    audio: delta.audio ? items(before.audio, delta.audio) : before.audio,
  };
}

function withObjectDelta(before: Record<string, unknown>, delta: ObjectDelta): Record<string, unknown> {
  const next = { ...before };
  for (const key of delta.drop) delete next[key];
  Object.assign(next, delta.keys);
  return next;
}

function items<T>(old: T[], list: Item<T>[]): T[] {
  const out: T[] = [];
  for (const item of list) {
    if (!Array.isArray(item)) {
      out.push(item);
      continue;
    }
    const [a, b] = item;
    if (!Number.isInteger(a) || !Number.isInteger(b) || a < 0 || b > old.length || a > b) {
      throw new Error("preview plan delta names entries the page does not hold");
    }
    for (let i = a; i < b; i++) out.push(old[i]!);
  }
  return out;
}
