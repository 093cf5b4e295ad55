// The editor without its window, its UI in Chromium, and a socket of the test's own: the page
// attaches, follows the engine's route, and the server lets in only its own page.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, test as nodeTest } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngine } from "./lib/engine.mjs";
import { findTimeline } from "./lib/paths.mjs";
import { openSocket } from "./lib/socket.mjs";
import { closeSuite, eventually, waitForPicker, watchProblems } from "./lib/ui.mjs";

// A real project made through the engine, so opening it runs the whole open sequence.
let PROJECT = "";

let engine;
let browser;
let page;
let socket;
let pageProblems = [];
let failures = 0;

/** A test whose failure also brings the editor's standard error into the report. */
function test(name, body) {
  nodeTest(name, async (t) => {
    try {
      await body(t);
    } catch (error) {
      failures += 1;
      throw error;
    }
  });
}

before(async () => {
  engine = await startEngine();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  // Script errors and refused loads (a blocked script, a broken policy) show up here.
  pageProblems = watchProblems(page);
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  PROJECT = (await socket.invoke("project_create", { name: "E2E project" })).id;
});

after(async () => {
  await closeSuite({ socket, browser, engine }, failures > 0);
});

async function waitForAttachedPicker() {
  await waitForPicker(page);
}

/** Polls `app_status` until `attached` reaches `count` (a closed page's session ends a moment later). */
async function waitForAttachedCount(count, timeoutMs = 5_000) {
  const deadline = Date.now() + timeoutMs;
  let status;
  for (;;) {
    status = await socket.invoke("app_status");
    if (status.attached === count || Date.now() > deadline) return status;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test("the page loads with its token, attaches and shows the project picker on the desktop", async () => {
  await page.goto(engine.address);
  // The token traded for the cookie leaves the address bar.
  assert.equal(page.url(), `${engine.origin}/`);
  await waitForAttachedPicker();
  const internals = await page.evaluate(() => window.__HOST_INTERNALS__);
  assert.deepEqual(internals, { platform: "linux", version: "0.12.1", downloadsDir: path.join(engine.root, "home", "Downloads") });
  assert.deepEqual(pageProblems, []);
});

test("app_status counts exactly the one attached page", async () => {
  const status = await socket.invoke("app_status");
  assert.deepEqual(status, { attached: 1, route: "/" });
});

test("a route set by the engine moves the page to the project and back", async () => {
  const result = await socket.invoke("route_set", { route: `/p/${PROJECT}` });
  assert.deepEqual(result, { route: `/p/${PROJECT}` });
  await page.waitForURL(`${engine.origin}/p/${PROJECT}`, { timeout: 10_000 });
  await page.locator(`.workspace[data-project-id="${PROJECT}"]`).waitFor({ timeout: 10_000 });

  await socket.invoke("route_set", { route: "/" });
  await page.waitForURL(`${engine.origin}/`, { timeout: 10_000 });
  await waitForAttachedPicker();
});

test("going back in the page's history asks the engine to move", async () => {
  await socket.invoke("route_set", { route: `/p/${PROJECT}` });
  await page.waitForURL(`${engine.origin}/p/${PROJECT}`, { timeout: 10_000 });
  await page.goBack();
  await waitForAttachedPicker();
  // The engine closes the project before it moves: its save and its background work end first,
  // which takes longer on a busy machine.
  await eventually(async () => (await socket.invoke("app_status")).route === "/", { what: "the engine's route /", timeoutMs: 30_000 });
});

test("going back while the project's save fails keeps the page on that project, with the question up", async () => {
  const other = (await socket.invoke("project_create", { name: "E2E other" })).id;
  let n = 0;
  const edit = (content) =>
    socket.invoke("tool_run", { projectId: PROJECT, name: "add_text_clips", args: { entries: [{ content, timeline_in: (n += 40), timeline_out: n + 30 }] } });
  await socket.invoke("route_set", { route: `/p/${other}` });
  await page.waitForURL(`${engine.origin}/p/${other}`, { timeout: 30_000 });
  await socket.invoke("route_set", { route: `/p/${PROJECT}` });
  await page.waitForURL(`${engine.origin}/p/${PROJECT}`, { timeout: 30_000 });
  await edit("saved");
  // The saves after this one cannot land: the timeline's file is a folder now.
  const timeline = findTimeline(engine.dataDir, PROJECT);
  await eventually(() => readFileSync(timeline, "utf8").includes("saved"), { what: "the first save" });
  rmSync(timeline);
  mkdirSync(timeline);
  await edit("unsaved");

  await page.goBack();
  await page.getByRole("dialog", { name: "close failed" }).getByText("Couldn't save this project").waitFor({ timeout: 30_000 });
  await page.waitForURL(`${engine.origin}/p/${PROJECT}`, { timeout: 10_000 });
  await page.getByRole("button", { name: "Keep editing" }).click();
  await page.locator(`.workspace[data-project-id="${PROJECT}"][data-loaded="true"]`).waitFor({ timeout: 10_000 });
  assert.equal((await socket.invoke("app_status")).route, `/p/${PROJECT}`);

  // Saving works again once the file can be written; the edits made meanwhile are all there.
  rmSync(timeline, { recursive: true });
  await edit("later");
  await eventually(() => existsSync(timeline) && readFileSync(timeline, "utf8").includes("unsaved"), { what: "the edits saved" });
});

test("a reload re-attaches and shows the engine's route, counted once", async () => {
  await socket.invoke("route_set", { route: `/p/${PROJECT}` });
  await page.waitForURL(`${engine.origin}/p/${PROJECT}`, { timeout: 30_000 });
  await page.reload();
  await page.locator('.app[data-connection="attached"]').waitFor({ timeout: 15_000 });
  await page.locator(`.workspace[data-project-id="${PROJECT}"]`).waitFor({ timeout: 10_000 });
  const status = await waitForAttachedCount(1);
  assert.deepEqual(status, { attached: 1, route: `/p/${PROJECT}` });
  assert.deepEqual(pageProblems, []);
});

test("the socket is refused without the cookie, from a foreign origin, or under a foreign host", async () => {
  const cases = [
    ["no cookie", { token: undefined, origin: engine.origin }],
    ["a wrong token", { token: "0".repeat(64), origin: engine.origin }],
    ["a foreign origin", { token: engine.token, origin: "http://evil.example" }],
    ["a foreign host", { token: engine.token, origin: engine.origin, hostHeader: `evil.example:${engine.port}` }],
  ];
  for (const [what, options] of cases) {
    await assert.rejects(openSocket({ port: engine.port, ...options }), (error) => {
      assert.equal(error.status, 403, `${what}: ${error.message}`);
      return true;
    });
  }
});

test("standard output carries the address line and nothing else", () => {
  assert.deepEqual(engine.stdoutLines(), [engine.address]);
});
