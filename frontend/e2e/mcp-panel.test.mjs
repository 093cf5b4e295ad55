// The "Connect an AI agent" panel against `reelkite --no-window`: the server switch really stops
// and starts the loopback MCP server and remembers the choice; the five clients show their
// install buttons and configuration texts under the server name "reelkite".
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { freePort, startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually, waitForPicker, watchProblems } from "./lib/ui.mjs";

let engine;
let browser;
let page;
let socket;
let mcpPort;
let problems = [];

before(async () => {
  // A free port of the system's choice, so a server on 19787 elsewhere does not interfere; the
  // panel names that port, never the default one.
  mcpPort = await freePort();
  engine = await startEngine({ args: ["--mcp-port", String(mcpPort)] });
  browser = await launchBrowser();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 820 });
  problems = watchProblems(page);
  await page.goto(engine.address);
  await waitForPicker(page);
});

after(async () => {
  socket?.close();
  await browser?.close();
  await engine?.stop();
});

const panel = () => page.getByRole("dialog", { name: "Connect an AI agent" });

async function initialize(port) {
  const response = await fetch(`http://127.0.0.1:${port}/mcp`, {
    method: "POST",
    headers: { "content-type": "application/json", accept: "application/json, text/event-stream" },
    body: JSON.stringify({
      jsonrpc: "2.0",
      id: 1,
      method: "initialize",
      params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "e2e", version: "1" } },
    }),
  });
  return response.json();
}

async function preference() {
  return (await socket.invoke("prefs_get_all"))["tavro.mcp.enabled"];
}

test("the switch stops and starts the MCP server and remembers the choice", async () => {
  await page.getByRole("button", { name: "Connect Claude, Cursor or Codex over MCP" }).click();
  await panel().waitFor();
  const status = panel().locator(".mcp-server-status");
  const toggle = panel().getByRole("button", { name: "MCP server switch" });

  await eventually(async () => (await status.textContent()) === `Running on 127.0.0.1:${mcpPort}`, { what: "running" });
  assert.equal(await toggle.textContent(), "On");
  assert.match(await panel().textContent(), /Reachable only from this machine — it is not exposed to your network\./);
  const { port } = await socket.invoke("mcp_status");
  assert.equal(port, mcpPort);
  assert.equal((await initialize(port)).result.serverInfo.name, "reelkite");

  await toggle.click();
  await eventually(async () => (await status.textContent()) === "Stopped", { what: "stopped" });
  assert.equal(await toggle.textContent(), "Off");
  assert.match(await panel().textContent(), /Turn this on before adding the server to an agent, or the connection will be refused\./);
  assert.equal((await socket.invoke("mcp_status")).running, false);
  await assert.rejects(initialize(port));
  await eventually(async () => (await preference()) === "false", { what: "the preference off" });

  await toggle.click();
  await eventually(async () => (await status.textContent()) === `Running on 127.0.0.1:${mcpPort}`, { what: "running again" });
  assert.equal(await toggle.textContent(), "On");
  assert.deepEqual(await socket.invoke("mcp_status"), { port, running: true });
  assert.equal((await initialize(port)).result.serverInfo.name, "reelkite");
  await eventually(async () => (await preference()) === "true", { what: "the preference on" });
});

test("each client shows its install button and the configuration to paste", async () => {
  const clients = panel().locator("section.mcp-client");
  assert.deepEqual(await clients.locator(".mcp-client-label").allTextContents(), [
    "Cursor",
    "VS Code / Copilot",
    "Claude Desktop",
    "Claude Code",
    "Codex",
  ]);
  const client = (label) => panel().getByRole("region", { name: label, exact: true });
  for (const label of ["Cursor", "VS Code / Copilot", "Claude Desktop"]) {
    assert.equal(await client(label).getByRole("button", { name: "Install" }).count(), 1, label);
  }
  for (const label of ["Claude Code", "Codex"]) {
    assert.equal(await client(label).getByRole("button", { name: "Install" }).count(), 0, label);
  }
  assert.equal(await panel().getByRole("button", { name: "Copy" }).count(), 5);

  const endpoint = `http://127.0.0.1:${mcpPort}/mcp`;
  const entry = `    "reelkite": { "type": "http", "url": "${endpoint}" }`;
  assert.equal(await client("Cursor").locator("pre").textContent(), `{\n  "mcpServers": {\n${entry}\n  }\n}`);
  assert.equal(await client("VS Code / Copilot").locator("pre").textContent(), `{\n  "servers": {\n${entry}\n  }\n}`);
  assert.equal(
    await client("Claude Code").locator("pre").textContent(),
    `claude mcp add --transport http reelkite ${endpoint}`,
  );
  assert.equal(await client("Codex").locator("pre").textContent(), `codex mcp add reelkite --url ${endpoint}`);
  assert.equal(await client("Cursor").locator(".mcp-client-note").textContent(), "or add to ~/.cursor/mcp.json");

  // No desktop client registered for connector bundles here: the host's sentence, in the row.
  await client("Claude Desktop").getByRole("button", { name: "Install" }).click();
  await eventually(
    async () =>
      (await client("Claude Desktop").locator(".mcp-client-failure").textContent().catch(() => "")) ===
      "Claude Desktop was not found. Install it, then try again.",
    { what: "the refusal" },
  );

  if (process.env.REELKITE_SCREENSHOTS) {
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(process.env.REELKITE_SCREENSHOTS, "mcp-panel-chromium.png") });
  }
  assert.deepEqual(problems, []);
});
