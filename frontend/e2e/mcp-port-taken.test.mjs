// Started while another program holds the MCP port: the editor runs without its MCP server and
// says so where someone can see it: its standard error and its log file, the page's console, and
// the panel's status line.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngine } from "./lib/engine.mjs";
import { eventually, waitForPicker } from "./lib/ui.mjs";

let holder;
let port;
let engine;
let browser;
let page;
const console = [];

before(async () => {
  holder = net.createServer();
  await new Promise((resolve, reject) => {
    holder.once("error", reject);
    holder.listen(0, "127.0.0.1", resolve);
  });
  port = holder.address().port;
  engine = await startEngine({ args: ["--mcp-port", String(port)] });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  page.on("console", (message) => console.push(`${message.type()}: ${message.text()}`));
  await page.goto(engine.address);
  await waitForPicker(page);
});

after(async () => {
  await browser?.close();
  await engine?.stop();
  holder?.close();
});

test("a taken MCP port is reported, and the panel shows the server stopped", async () => {
  const refusal = `could not start the MCP server: could not bind 127.0.0.1:${port}`;
  assert.match(engine.stderr(), new RegExp(refusal.replaceAll(".", "\\.")));
  assert.match(readFileSync(path.join(engine.dataDir, "reelkite.log"), "utf8"), new RegExp(refusal.replaceAll(".", "\\.")));
  await eventually(
    async () => console.some((line) => line.startsWith("warning: [mcp] server did not start; external agents cannot connect")),
    // The page asks once it has attached, which on a loaded machine can take a while.
    { what: "the console warning", timeoutMs: 30_000 },
  );

  await page.getByRole("button", { name: "Connect Claude, Cursor or Codex over MCP" }).click();
  const panel = page.getByRole("dialog", { name: "Connect an AI agent" });
  await panel.waitFor();
  await eventually(async () => (await panel.locator(".mcp-server-status").textContent()) === "Stopped", {
    what: "stopped",
  });
  assert.match(await panel.textContent(), /Turn this on before adding the server to an agent, or the connection will be refused\./);
});
