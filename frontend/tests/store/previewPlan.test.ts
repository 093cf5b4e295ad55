// The preview plan the page holds, kept by published deltas: a delta applied to the payload held
// gives what a whole publication gives (the cases the engine's C++ suite diffs), keeps the objects
// of the entries it did not change, and one that does not fit the revision held fetches the whole.
import { readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { EngineClient } from "../../src/engine/client";
import { setEngine } from "../../src/engine/connection";
import type { PreviewPayload } from "../../src/preview/plan";
import { followPreviewProject, usePreviewPlan } from "../../src/preview/planStore";
import { applyPreviewPlanDelta, type PreviewPlanDelta } from "../../src/store/previewPlanDelta";
import { fakeSockets, type FakeSocket } from "../helpers/fakeSocket";

interface Case {
  name: string;
  before: PreviewPayload;
  after: PreviewPayload;
  delta: PreviewPlanDelta;
}

const table = JSON.parse(readFileSync(new URL("../../../testdata/preview/plan_delta.json", import.meta.url), "utf8")) as { cases: Case[] };

describe("applying a preview plan delta", () => {
  it.each(table.cases)("$name", (c) => {
    const applied = applyPreviewPlanDelta(c.before, c.delta, c.after.revision);
    expect(applied).toEqual(c.after);
    // Entries a run carries over are the very objects held before.
    let at = 0;
    for (const item of c.delta.plan.clips ?? []) {
      if (!Array.isArray(item)) {
        at++;
        continue;
      }
      for (let i = item[0]; i < item[1]; i++) expect(applied.plan.clips[at++]).toBe(c.before.plan.clips[i]);
    }
    if (!c.delta.plan.clips) expect(applied.plan.clips).toBe(c.before.plan.clips);
    if (!c.delta.audio) expect(applied.audio).toBe(c.before.audio);
  });

  it("refuses runs outside the entries held", () => {
    const held = table.cases[0]!.before;
    const bad = (clips: unknown[]) => ({ plan: { keys: {}, drop: [], clips }, urls: { keys: {}, drop: [] } }) as PreviewPlanDelta;
    expect(() => applyPreviewPlanDelta(held, bad([[0, held.plan.clips.length + 1]]), 9)).toThrow();
    expect(() => applyPreviewPlanDelta(held, bad([[2, 1]]), 9)).toThrow();
    expect(() => applyPreviewPlanDelta(held, bad([[-1, 1]]), 9)).toThrow();
  });
});

describe("the preview plan store", () => {
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  let socket: FakeSocket;
  let client: EngineClient;
  const move = table.cases[0]!;
  const gets = () => socket.sent.filter((f) => f.cmd === "preview_plan_get");

  beforeAll(() => {
    const fake = fakeSockets();
    client = new EngineClient({ url: "ws://x/ws", socketFactory: fake.factory });
    setEngine(client);
    client.connect();
    socket = fake.latest();
    socket.openAndAttach("/p/a");
  });
  afterAll(() => {
    followPreviewProject(null);
    client.close();
    setEngine(null);
  });

  async function follow(projectId: string, revision: number) {
    followPreviewProject(projectId);
    await flush();
    socket.reply(socket.last("preview_plan_get").id, { ...move.before, projectId, revision });
    await flush();
  }

  it("applies a delta from the revision held", async () => {
    await follow("a", 3);
    socket.emit("preview_plan", { projectId: "a", revision: 4, base: 3, delta: move.delta });
    await flush();
    expect(usePreviewPlan.getState().payload).toEqual({ ...move.after, projectId: "a", revision: 4 });
  });

  it("fetches the whole payload when a delta does not fit the revision held, and ignores an older one", async () => {
    await follow("b", 3);
    const asked = gets().length;
    socket.emit("preview_plan", { projectId: "b", revision: 2, base: 1, delta: move.delta });
    await flush();
    expect(gets().length).toBe(asked);
    socket.emit("preview_plan", { projectId: "b", revision: 6, base: 5, delta: move.delta });
    await flush();
    expect(gets().length).toBe(asked + 1);
    expect(usePreviewPlan.getState().payload?.revision).toBe(3);
    socket.reply(socket.last("preview_plan_get").id, { ...move.after, projectId: "b", revision: 6 });
    await flush();
    expect(usePreviewPlan.getState().payload).toEqual({ ...move.after, projectId: "b", revision: 6 });
  });

  it("still takes a whole payload", async () => {
    await follow("c", 3);
    socket.emit("preview_plan", { ...move.after, projectId: "c", revision: 7 });
    await flush();
    expect(usePreviewPlan.getState().payload).toEqual({ ...move.after, projectId: "c", revision: 7 });
  });
});
