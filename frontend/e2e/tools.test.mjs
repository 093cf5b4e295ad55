// The running program's tool runtime, over the test's own socket: a project opened through the
// engine's route answers tool runs through its tool host, refusals come back as results, and
// leaving the project keeps the program answering.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";

let engine;
let socket;

before(async () => {
  engine = await startEngine();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
});

after(async () => {
  socket?.close();
  await engine?.stop();
});

test("a project opened in the running program runs its tools", async () => {
  const { id } = await socket.invoke("project_create", { name: "Tool host" });
  await socket.invoke("route_set", { route: `/p/${id}` });

  const state = await socket.invoke("tool_run", {
    projectId: id,
    name: "get_project_state",
    args: {},
    runId: "e2e-state",
  });
  assert.equal(state.ok, true);
  assert.equal(state.project_id, id);
  assert.equal(state.name, "Tool host");

  const timeline = await socket.invoke("tool_run", {
    projectId: id,
    name: "read_file",
    args: { path_or_key: "internals/timeline.json" },
  });
  assert.equal(timeline.ok, true);
  assert.equal(timeline.path, "internals/timeline.json");

  assert.deepEqual(
    await socket.invoke("tool_run", { projectId: id, name: "read_file", args: { path_or_key: "../x" } }),
    { ok: false, error: "path escapes the project or is invalid: ../x" },
  );
  await assert.rejects(
    socket.invoke("tool_run", { projectId: id, name: "no_such_tool", args: {} }),
    /no client tool registered: no_such_tool/,
  );
  assert.deepEqual(await socket.invoke("tool_cancel", { runId: "e2e-state" }), { cancelled: false });

  await socket.invoke("route_set", { route: "/" });
  const listed = await socket.invoke("tool_run", { projectId: id, name: "list_projects", args: {} });
  assert.equal(listed.ok, true);
  assert.ok(listed.projects.some((p) => p.id === id && !("path" in p)));
});
