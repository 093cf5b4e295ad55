import { describe, expect, it, vi } from "vitest";
import { parseMarker, startCrashWatch, type MarkerStorage } from "../../src/observability/crashWatch";
import { beforeSend, initErrorReporting, isEmptyEvent, type ReportEvent } from "../../src/observability/errorReporting";
import { projectDigest, scrubContext, scrubMessage } from "../../src/observability/scrub";

function memoryStorage(initial: Record<string, string> = {}): MarkerStorage & { values: Record<string, string> } {
  const values = { ...initial };
  return {
    values,
    get: (k) => values[k] ?? null,
    set: (k, v) => {
      values[k] = v;
    },
    remove: (k) => {
      delete values[k];
    },
  };
}

describe("report scrubbing", () => {
  it("replaces content keys in any letter case, cuts lists and deep values", () => {
    const deep = { a: { b: { c: { d: { e: { f: { g: 1 } } } } } } };
    const scrubbed = scrubContext({ PROMPT: "my secret plan", Prompt: "x", items: Array.from({ length: 25 }, (_, i) => i), deep }) as Record<string, unknown>;
    expect(scrubbed.PROMPT).toBe("[scrubbed]");
    expect(scrubbed.Prompt).toBe("[scrubbed]");
    expect(scrubbed.items).toHaveLength(20);
    expect(JSON.stringify(scrubbed.deep)).toContain("…");
  });

  it("keeps no absolute path and no project id in the clear", async () => {
    const id = "holiday_trip_3fa2c1";
    const ids = new Map([[id, await projectDigest(id)]]);
    const message = scrubMessage(
      `could not read /home/anna/Videos/ReelKite/projects/${id}/internals/timeline.json for ${id} (C:\\Users\\anna\\x.mp4)`,
      ids,
    );
    expect(message).not.toMatch(/anna|holiday_trip/);
    expect(message).toContain("[path]");
    expect(message).toContain(ids.get(id));
    const context = scrubContext({ project_id: id, projectId: id, scope: "app.exit" }, ids) as Record<string, unknown>;
    expect(context).toEqual({ project_id: ids.get(id), projectId: ids.get(id), scope: "app.exit" });
    expect(ids.get(id)).toMatch(/^p:[0-9a-f]{12}$/);
  });

  it("drops an event that says nothing and scrubs the headers and body of one that does", () => {
    expect(isEmptyEvent({ exception: [{ type: "Error", value: " ", frames: 0 }] })).toBe(true);
    expect(isEmptyEvent({ exception: [{ type: "TypeError", value: "", frames: 0 }] })).toBe(false);
    expect(isEmptyEvent({ message: "  " })).toBe(true);
    const event: ReportEvent = {
      release: "r",
      environment: "alpha",
      message: "failed at /tmp/work/x.json",
      request: { headers: { Authorization: "Bearer abc", "X-Api-Key": "k", accept: "json" }, data: "body", cookies: "c" },
    };
    const sent = beforeSend(event, new Map())!;
    expect(sent.message).toBe("failed at [path]");
    expect(sent.request).toEqual({ headers: { Authorization: "[scrubbed]", "X-Api-Key": "[scrubbed]", accept: "json" } });
  });
});

describe("crash watch", () => {
  it.each([
    [1_499, false],
    [1_500, true],
  ])("a marker left by a run of %i ms is reported: %s", (ranFor, reported) => {
    const transport = vi.fn(() => Promise.resolve());
    initErrorReporting({ address: "https://reports.invalid/1", development: false, transport });
    const storage = memoryStorage({ "tavro.session": JSON.stringify({ startedAt: 1_000, aliveAt: 1_000 + ranFor }) });
    const outcome = startCrashWatch("tavro-client@0.12.1", () => 50_000, storage);
    expect(outcome).toEqual({ reported, ranForMs: ranFor });
    expect(parseMarker(storage.values["tavro.session"] ?? null)).toEqual({
      startedAt: 50_000,
      aliveAt: 50_000,
      release: "tavro-client@0.12.1",
    });
    initErrorReporting({ address: null });
  });

  it("treats an unreadable marker as none", () => {
    expect(parseMarker("{")).toBeNull();
    expect(parseMarker(JSON.stringify({ startedAt: "1", aliveAt: 2 }))).toBeNull();
  });
});
