import { describe, expect, it } from "vitest";
import type { EngineClient } from "../src/engine/client";
import {
  bundleSavedMessage,
  onProjectsChanged,
  projectCreate,
  projectDelete,
  projectDuplicate,
  projectPackBundle,
  type ProjectsState,
} from "../src/engine/projects";
import { contractStatusFrom } from "../src/engine/contract";

/** Records every command and hands events to listeners, like the engine client does. */
function fakeClient() {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, ((payload: unknown) => void)[]>();
  const client = {
    invoke: (command: string, args: Record<string, unknown> = {}) => {
      calls.push({ command, args });
      return Promise.resolve(null);
    },
    listen: (event: string, handler: (payload: unknown) => void) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
    },
  } as unknown as EngineClient;
  const emit = (event: string, payload: unknown) =>
    (listeners.get(event) ?? []).forEach((h) => h(payload));
  return { client, calls, emit };
}

describe("projects client", () => {
  it("sends the argument keys the engine reads, leaving optional ones out", async () => {
    const { client, calls } = fakeClient();
    await projectCreate({ name: "Trailer", aspect: "16:9", rate: 25 }, client);
    await projectDuplicate("trailer_0a1b2c", undefined, client);
    await projectDelete("trailer_0a1b2c", false, undefined, client);
    await projectDelete("trailer_0a1b2c", true, undefined, client);
    // The row pointed at: its recorded path goes along, so a second entry of the id is not it.
    await projectDelete("trailer_0a1b2c", false, "/data/projects/trailer_0a1b2c", client);
    await projectPackBundle("trailer_0a1b2c", undefined, client);
    expect(calls).toEqual([
      { command: "project_create", args: { name: "Trailer", aspect: "16:9", rate: 25 } },
      { command: "project_duplicate", args: { id: "trailer_0a1b2c" } },
      { command: "project_delete", args: { id: "trailer_0a1b2c" } },
      { command: "project_delete", args: { id: "trailer_0a1b2c", permanent: true } },
      { command: "project_delete", args: { id: "trailer_0a1b2c", path: "/data/projects/trailer_0a1b2c" } },
      { command: "project_pack_bundle", args: { id: "trailer_0a1b2c" } },
    ]);
  });

  it("follows projects_changed until unsubscribed", () => {
    const { client, emit } = fakeClient();
    const seen: (string | null)[] = [];
    const stop = onProjectsChanged((s) => seen.push(s.activeId), client);
    const state: ProjectsState = { projects: [], activeId: "a_000001", active: null, loading: false, error: null };
    emit("projects_changed", state);
    stop();
    emit("projects_changed", { ...state, activeId: "b_000002" });
    expect(seen).toEqual(["a_000001"]);
  });

  it("words the bundle result with and without missing items", () => {
    const base = { path: "/home/u/Downloads/Trailer.reelkite.zip", name: "Trailer", collected: 0, bytes: 10 };
    expect(bundleSavedMessage({ ...base, clips: 3, missing: [] })).toBe("Saved Trailer.reelkite.zip (3 clips)");
    expect(bundleSavedMessage({ ...base, clips: 3, missing: [{ id: "m", path: "/x" }] })).toBe(
      "Saved Trailer.reelkite.zip (3 clips, 1 missing)",
    );
  });
});

describe("contract status", () => {
  it.each([
    ["ready", { status: "ready", error: null, mismatch: false, version: "7" }, { version: "7", catalogFailed: false, outOfDate: false }],
    ["a failed catalog", { status: "error", error: "offline", mismatch: false, version: "7" }, { version: "7", catalogFailed: true, outOfDate: false }],
    ["a server on another version", { status: "ready", error: null, mismatch: true, version: "7" }, { version: "7", catalogFailed: false, outOfDate: true }],
    ["nothing loaded yet", { status: "loading", version: "" }, { version: null, catalogFailed: false, outOfDate: false }],
    ["no payload", null, { version: null, catalogFailed: false, outOfDate: false }],
  ])("%s", (_what, payload, status) => {
    expect(contractStatusFrom(payload)).toEqual(status);
  });
});

describe("a project's square without a picture", () => {
  it("shows the name's first letter or digit", async () => {
    const { projectInitial } = await import("../src/components/projects/ProjectThumb");
    const cases: [string, string][] = [
      ["holiday cut", "H"],
      ["  “Élan” teaser", "É"],
      ["2026 recap", "2"],
      ["—", ""],
    ];
    for (const [name, letter] of cases) expect(projectInitial(name), name).toBe(letter);
  });
});
