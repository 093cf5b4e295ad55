// The MCP switch across restarts of `reelkite --no-window`: switched off in the panel, or written
// "false" into preferences.json, the next start leaves the MCP port closed, and the page, once it
// has loaded, neither asks for the server nor shows it running; switched on, the next start
// serves at once.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { freePort, startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually, waitForPicker } from "./lib/ui.mjs";

let browser;
let engine;
let root;
let mcpPort;

before(async () => {
  mcpPort = await freePort();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await engine?.stop();
});

function portAccepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => (socket.destroy(), resolve(true)));
    socket.once("error", () => resolve(false));
  });
}

async function restart() {
  if (engine) {
    await engine.stop({ keepData: true });
    root = engine.root;
  }
  engine = await startEngine({ root, args: ["--mcp-port", String(mcpPort)] });
}

/** Loads the editor, noting every command the page sends, and opens the MCP panel. */
async function openPage() {
  const page = await browser.context.newPage();
  const sent = [];
  page.on("websocket", (ws) =>
    ws.on("framesent", ({ payload }) => {
      try {
        sent.push(JSON.parse(String(payload)).cmd);
      } catch {
        // not a command
      }
    }),
  );
  await page.goto(engine.address);
  await waitForPicker(page);
  await page.getByRole("button", { name: "Connect Claude, Cursor or Codex over MCP" }).click();
  const panel = page.getByRole("dialog", { name: "Connect an AI agent" });
  await panel.waitFor();
  return {
    page,
    sent,
    status: () => panel.locator(".mcp-server-status").textContent(),
    toggle: panel.getByRole("button", { name: "MCP server switch" }),
  };
}

async function storedSwitch() {
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  try {
    return (await socket.invoke("prefs_get_all"))["tavro.mcp.enabled"];
  } finally {
    socket.close();
  }
}

async function expectStaysOff(what) {
  assert.equal(await portAccepts(mcpPort), false, `${what}: the port is open at start`);
  const view = await openPage();
  await eventually(async () => (await view.status()) === "Stopped", { what: `${what}: stopped` });
  assert.equal(await view.toggle.textContent(), "Off", what);
  // The page's own start-up check runs once its preferences have arrived; give it time to ask.
  await eventually(async () => view.sent.includes("prefs_get_all") || view.sent.includes("mcp_status"), { what: "the page's first commands" });
  await view.page.waitForTimeout(1_500);
  assert.deepEqual(view.sent.filter((cmd) => cmd === "mcp_start" || cmd === "mcp_bridge_start"), [], what);
  assert.equal(await portAccepts(mcpPort), false, `${what}: the page opened the port`);
  await view.page.close();
}

test("switched off in the panel, the server stays off at the next start", async () => {
  await restart();
  assert.equal(await portAccepts(mcpPort), true, "on by default");
  const view = await openPage();
  await eventually(async () => (await view.status()) === `Running on 127.0.0.1:${mcpPort}`, { what: "running" });
  await view.toggle.click();
  await eventually(async () => (await view.status()) === "Stopped", { what: "stopped" });
  await eventually(async () => (await storedSwitch()) === "false", { what: "the switch stored off" });
  await view.page.close();

  await restart();
  await expectStaysOff("after switching off in the panel");
});

test("switched on again, the next start serves at once", async () => {
  const view = await openPage();
  await view.toggle.click();
  await eventually(async () => (await view.status()) === `Running on 127.0.0.1:${mcpPort}`, { what: "running" });
  await eventually(async () => (await storedSwitch()) === "true", { what: "the switch stored on" });
  await view.page.close();

  await restart();
  assert.equal(await portAccepts(mcpPort), true, "the program did not start the server");
  const again = await openPage();
  await eventually(async () => (await again.status()) === `Running on 127.0.0.1:${mcpPort}`, { what: "running" });
  assert.equal(await again.toggle.textContent(), "On");
  await again.page.close();
});

test("written off into preferences.json, the server stays off at the next start", async () => {
  await engine.stop({ keepData: true });
  const file = path.join(engine.dataDir, "preferences.json");
  mkdirSync(engine.dataDir, { recursive: true });
  const stored = JSON.parse(readFileSync(file, "utf8"));
  writeFileSync(file, JSON.stringify({ ...stored, "tavro.mcp.enabled": "false" }));
  engine = undefined;
  await restart();
  await expectStaysOff("after writing preferences.json");
});
