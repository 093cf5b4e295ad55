// Switching projects while the page is open: the engine's route moves by outside requests (as an
// agent's opens do), the page reloads and edits in between, and each switch must end on the
// project asked for, with the page showing it and nothing left half closed; an agent that switches
// reads the project it switched to, not the one the page still described a moment before.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { freePort, startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually, waitForWorkspace } from "./lib/ui.mjs";
import { mcpPost } from "./lib/window.mjs";

let engine;
let mcpPort;
let browser;
let page;
let socket;

before(async () => {
  mcpPort = await freePort();
  engine = await startEngine({ args: ["--mcp-port", String(mcpPort)] });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
});

after(async () => {
  socket?.close();
  await browser?.close();
  await engine?.stop();
});

test("switching back and forth with reloads and edits always lands on the project asked for", async () => {
  const alpha = (await socket.invoke("project_create", { name: "Alpha" })).id;
  const scratch = (await socket.invoke("project_create", { name: "Scratch" })).id;
  await socket.invoke("route_set", { route: `/p/${alpha}` });
  await page.goto(engine.address);
  await waitForWorkspace(page, alpha);
  const timelineFile = path.join(engine.dataDir, "projects", alpha, "internals", "timeline.json");

  for (let round = 0; round < 6; round += 1) {
    await socket.invoke("route_set", { route: `/p/${scratch}` });
    // A change to the file from outside while the project is closed.
    writeFileSync(timelineFile, readFileSync(timelineFile, "utf8"));
    // Every other round the page reloads while the engine is still moving back.
    const back = socket.invoke("route_set", { route: `/p/${alpha}` });
    if (round % 2 === 1) await page.reload();
    const answer = await back;
    assert.deepEqual(answer, { route: `/p/${alpha}` }, `round ${round}`);
    if (round % 2 === 0) await page.reload();
    await waitForWorkspace(page, alpha);
    // An edit and its undo on the project just opened.
    await page.getByRole("button", { name: /^mute / }).first().click();
    await page.keyboard.press("Control+z");
    const status = await socket.invoke("app_status");
    assert.equal(status.route, `/p/${alpha}`, `round ${round}`);
    assert.equal(await page.getByText(/cannot ensure_starter|is closing/).count(), 0, `round ${round}`);
  }
  // The engine is where the page is, and stays there.
  await eventually(async () => page.url() === `${engine.origin}/p/${alpha}`, { what: "the page on Alpha" });
  assert.doesNotMatch(engine.stderr(), /autosave failed on close/);
});

test("an agent that switches projects reads the playhead of the project it switched to", async () => {
  const long = (await socket.invoke("project_create", { name: "Long" })).id;
  const other = (await socket.invoke("project_create", { name: "Other" })).id;
  let session = null;
  await eventually(async () => {
    session = (await mcpPost(mcpPort, null, { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "switch", version: "1" } } })).session;
    return Boolean(session);
  }, { what: "the MCP server" });
  await mcpPost(mcpPort, session, { jsonrpc: "2.0", method: "notifications/initialized" });
  let id = 10;
  const tool = async (name, args = {}) => {
    const { text } = await mcpPost(mcpPort, session, { jsonrpc: "2.0", id: ++id, method: "tools/call", params: { name, arguments: args } });
    const item = JSON.parse(text.slice(text.indexOf("{"))).result.content[0].text;
    return JSON.parse(item);
  };

  await tool("manage_project", { action: "open", id: long });
  const added = await tool("add_text_clips", { entries: [{ content: "ten seconds", timeline_in: 0, timeline_out: 300 }] });
  assert.equal(added.ok, true, JSON.stringify(added));
  await page.goto(engine.address);
  await waitForWorkspace(page, long);
  await page.keyboard.press("End");
  await eventually(async () => (await tool("get_timeline")).current_frame > 0, { what: "the page's playhead at the end" });

  assert.equal((await tool("manage_project", { action: "open", id: other })).ready, true);
  assert.equal((await tool("get_timeline")).current_frame, 0);
  await waitForWorkspace(page, other);
  assert.equal((await tool("get_timeline")).current_frame, 0);
});
