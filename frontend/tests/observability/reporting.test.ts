import { describe, expect, it, vi } from "vitest";
import { parseMarker, startCrashWatch, type MarkerStorage } from "../../src/observability/crashWatch";
import { beforeSend, captureError, initErrorReporting, isEmptyEvent, type ReportEvent } from "../../src/observability/errorReporting";
import { projectDigest, scrubContext, scrubEventPaths, scrubMessage, WITHHELD } from "../../src/observability/scrub";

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

  it("keeps no project id in the clear", async () => {
    const id = "holiday_trip_3fa2c1";
    const ids = new Map([[id, await projectDigest(id)]]);
    const message = scrubMessage(`could not open /p/${id}/edit for ${id}`, ids);
    expect(message).not.toMatch(/holiday_trip/);
    expect(message).toContain("/p/[project]");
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
    expect(sent.message).toBe("failed at /tmp/work/x.json");
    expect(sent.request).toEqual({ headers: { Authorization: "[scrubbed]", "X-Api-Key": "[scrubbed]", accept: "json" } });
  });
});

describe("paths in a report", () => {
  // The engine's rule stands in here as a function that names what it was given.
  const engineRule = vi.fn(async (texts: readonly string[]) => texts.map((t) => t.replace(/\/home\/[^:]*\//, "")));

  it("asks the engine to scrub the message, the exception texts and the context's texts, in order", async () => {
    engineRule.mockClear();
    const event = {
      message: "could not read /home/Zoë Ł 张伟/Videos/a b.mp4: denied",
      exception: [{ type: "Error", value: "at \\\\nas\\zoe\\x.mp4 /home/Zoë Ł 张伟/x/y.mp4", frames: 2 }],
      extra: { scope: "import", where: ["/home/Zoë Ł 张伟/Clips/c.mov", 3], nested: { path: "/home/Zoë Ł 张伟/d/e.png" } },
    };
    const out = await scrubEventPaths(event, engineRule);
    expect(engineRule).toHaveBeenCalledTimes(1);
    expect(engineRule.mock.calls[0]![0]).toHaveLength(5);
    expect(out.message).toBe("could not read a b.mp4: denied");
    expect(out.extra).toEqual({ scope: "import", where: ["c.mov", 3], nested: { path: "e.png" } });
    expect(event.message).toContain("张伟");
  });

  it("withholds every text when the engine cannot be asked or answers wrongly", async () => {
    const event = { message: "could not read /home/Zoë/a.mp4", extra: { path: "/home/Zoë/b.mp4" } };
    for (const broken of [
      async () => {
        throw new Error("engine gone");
      },
      async () => ["only one"],
    ]) {
      const out = await scrubEventPaths(event, broken);
      expect(out).toEqual({ message: WITHHELD, extra: { path: WITHHELD } });
    }
  });

  it("sends what the engine scrubbed", async () => {
    const transport = vi.fn((_address: string, _event: ReportEvent) => Promise.resolve());
    initErrorReporting({ address: "https://reports.invalid/1", development: false, transport, scrubTexts: engineRule });
    captureError(new Error("could not read /home/Zoë Ł 张伟/Videos/a.mp4"), { scope: "import" });
    await vi.waitFor(() => expect(transport).toHaveBeenCalledTimes(1));
    expect(JSON.stringify(transport.mock.calls[0]![1])).not.toMatch(/Zoë|张伟/);
    initErrorReporting({ address: null });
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
