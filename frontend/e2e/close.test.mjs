// Closing the program: File → Exit runs the page's close guard; a page that cannot answer never
// keeps the program open. Each case runs its own `reelkite --no-window`, since each ends it.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { chooseMenu, waitForPicker, waitForWorkspace } from "./lib/ui.mjs";

const started = [];
let browser;

after(async () => {
  await browser?.close();
  for (const engine of started) await engine.stop();
});

async function freshEngine() {
  const engine = await startEngine();
  started.push(engine);
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  return { engine, socket };
}

/** Waits for the program to end; answers its exit and how long it took. */
async function ending(engine, timeoutMs) {
  const start = Date.now();
  const outcome = await Promise.race([
    engine.exited(),
    new Promise((resolve) => setTimeout(() => resolve("still running"), timeoutMs)),
  ]);
  assert.notEqual(outcome, "still running", `the program did not end within ${timeoutMs} ms:\n${engine.stderr()}`);
  return { ...outcome, ms: Date.now() - start };
}

test("File → Exit with no project open ends the program at once", async () => {
  const { engine } = await freshEngine();
  browser ??= await launchBrowser();
  const page = await browser.context.newPage();
  await page.goto(engine.address);
  await waitForPicker(page);
  await chooseMenu(page, "File", "Exit");
  const end = await ending(engine, 5_000);
  assert.equal(end.code, 0);
  await page.close();
});

test("File → Exit with a saved project closes it through the engine, then ends", async () => {
  const { engine, socket } = await freshEngine();
  const project = await socket.invoke("project_create", { name: "Exit me" });
  await socket.invoke("route_set", { route: `/p/${project.id}` });
  browser ??= await launchBrowser();
  const page = await browser.context.newPage();
  await page.goto(engine.address);
  await waitForWorkspace(page, project.id);
  // Listen as a second page would (the page in the browser answers the close for both).
  await socket.invoke("app_attach");
  socket.events.length = 0;
  await chooseMenu(page, "File", "Exit");
  const end = await ending(engine, 10_000);
  assert.equal(end.code, 0);
  // The request, then the page's close of the project (the route goes home), then the end.
  const seen = socket.events.map((e) => (e.event === "route_changed" ? `route ${e.payload.route}` : e.event));
  const asked = seen.indexOf("window_close_requested");
  assert.ok(asked >= 0 && seen.indexOf("route /") > asked, seen.join(", "));
  assert.ok(!engine.stderr().includes("did not answer"), engine.stderr());
  await page.close();
});

test("a page that never answers: the host closes through the engine after the answer time", async () => {
  const { engine, socket } = await freshEngine();
  const project = await socket.invoke("project_create", { name: "Hung page" });
  await socket.invoke("route_set", { route: `/p/${project.id}` });
  // Attached, so it is asked, but it never answers.
  await socket.invoke("app_attach");
  await socket.invoke("window_request_close");
  const end = await ending(engine, 15_000);
  assert.equal(end.code, 0);
  assert.ok(end.ms >= 2_000, `waited for the answer (${end.ms} ms)`);
  assert.match(engine.stderr(), /did not answer the close request/);
});

test("a second close request while the first is unanswered ends the program at once", async () => {
  const { engine, socket } = await freshEngine();
  await socket.invoke("app_attach");
  await socket.invoke("window_request_close");
  await socket.invoke("window_request_close").catch(() => {});
  const end = await ending(engine, 2_000);
  assert.equal(end.code, 0);
});

test("SIGTERM with a project open closes it as Exit does: its lock goes and the next start does not warn", async () => {
  const { engine, socket } = await freshEngine();
  const project = await socket.invoke("project_create", { name: "Signalled" });
  await socket.invoke("route_set", { route: `/p/${project.id}` });
  const lock = path.join(project.path, "internals", ".lock");
  for (let i = 0; i < 100 && !existsSync(lock); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(existsSync(lock), "the open project holds its lock");
  // Attached, as a page would be: a signal is not put to the page, nobody is there to answer.
  await socket.invoke("app_attach");
  await engine.stop({ keepData: true });
  const end = await ending(engine, 1_000);
  assert.equal(end.code, 0, engine.stderr());
  assert.ok(!existsSync(lock), "the lock was released");

  const again = await startEngine({ root: engine.root });
  started.push(again);
  const next = await openSocket({ port: again.port, token: again.token, origin: again.origin });
  await next.invoke("app_attach");
  await next.invoke("route_set", { route: `/p/${project.id}` });
  await new Promise((r) => setTimeout(r, 1_000));
  const warned = next.events.some((e) => JSON.stringify(e.payload ?? "").includes("open somewhere else"));
  assert.ok(!warned, "the next start warned that the project is open elsewhere");
});
