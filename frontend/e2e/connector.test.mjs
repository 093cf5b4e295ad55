// The connector bundle the MCP panel hands to Claude Desktop: built beside the program, it holds a
// manifest and a relay that carries an MCP client's standard input and output to the editor's
// loopback server, and says so plainly when the editor is not there. Handed over by an editor on
// another port than the default, it reaches that port.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { after, before, test } from "node:test";
import { freePort, startEngine } from "./lib/engine.mjs";
import { reelkiteBinary } from "./lib/paths.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually } from "./lib/ui.mjs";

let engine;
let mcpPort;
const unpacked = mkdtempSync(path.join(os.tmpdir(), "reelkite-connector-"));
const bundle = path.join(path.dirname(reelkiteBinary()), "resources", "reelkite.mcpb");
// Stand-ins on the editor's PATH: the desktop names a handler for the bundle type, a client that
// notes the file it was handed.
const standIns = mkdtempSync(path.join(os.tmpdir(), "reelkite-connector-client-"));
const handedNote = path.join(standIns, "handed.txt");

before(async () => {
  mcpPort = await freePort();
  writeFileSync(path.join(standIns, "xdg-mime"), "#!/bin/sh\necho claude-desktop.desktop\n", { mode: 0o755 });
  writeFileSync(path.join(standIns, "claude"), `#!/bin/sh\nprintf %s "$1" > '${handedNote}'\n`, { mode: 0o755 });
  const root = mkdtempSync(path.join(os.tmpdir(), "reelkite-e2e-"));
  mkdirSync(path.join(root, "data", "applications"), { recursive: true });
  writeFileSync(
    path.join(root, "data", "applications", "claude-desktop.desktop"),
    `[Desktop Entry]\nType=Application\nName=Claude\nExec=${path.join(standIns, "claude")} %f\nMimeType=application/x-mcpb;\n`,
  );
  engine = await startEngine({
    root,
    args: ["--mcp-port", String(mcpPort)],
    env: { PATH: `${standIns}:${process.env.PATH}` },
  });
});

after(async () => {
  await engine?.stop();
  rmSync(unpacked, { recursive: true, force: true });
  rmSync(standIns, { recursive: true, force: true });
});

/** Runs the relay unpacked in `folder` on `port`, sends the messages one a line, and collects
 * `expected` answers. */
async function relay(port, messages, expected, folder = unpacked) {
  const child = spawn(process.execPath, [path.join(folder, "server", "relay.js")], {
    env: { ...process.env, REELKITE_MCP_PORT: String(port) },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const answers = [];
  const lines = readline.createInterface({ input: child.stdout });
  const done = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`relay answered ${answers.length} of ${expected}`)), 20_000);
    lines.on("line", (line) => {
      answers.push(JSON.parse(line));
      if (answers.length === expected) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  for (const message of messages) child.stdin.write(JSON.stringify(message) + "\n");
  await done;
  child.stdin.end();
  await new Promise((resolve) => child.once("exit", resolve));
  return answers;
}

test("the build packs a manifest and the relay into resources/reelkite.mcpb", () => {
  assert.ok(existsSync(bundle), `no bundle at ${bundle}`);
  execFileSync("python3", ["-m", "zipfile", "-e", bundle, unpacked]);
  const manifest = JSON.parse(readFileSync(path.join(unpacked, "manifest.json"), "utf8"));
  assert.equal(manifest.name, "reelkite");
  assert.equal(manifest.server.entry_point, "server/relay.js");
  assert.deepEqual(manifest.server.mcp_config.args, ["${__dirname}/server/relay.js"]);
  assert.match(manifest.version, /^\d+\.\d+\.\d+$/);
  assert.ok(existsSync(path.join(unpacked, "server", "relay.js")));
});

test("the relay carries a session to the editor's server and back, in order", async () => {
  const answers = await relay(
    mcpPort,
    [
      { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "relay-e2e", version: "1" } } },
      { jsonrpc: "2.0", method: "notifications/initialized" },
      { jsonrpc: "2.0", id: 2, method: "ping" },
      { jsonrpc: "2.0", id: 3, method: "tools/call", params: { name: "manage_project", arguments: { action: "current" } } },
    ],
    3,
  );
  assert.deepEqual(answers.map((a) => a.id), [1, 2, 3]);
  assert.equal(answers[0].result.serverInfo.name, "reelkite");
  assert.deepEqual(answers[1].result, {});
  assert.equal(JSON.parse(answers[2].result.content[0].text).active_id, null);
});

test("without the editor a request is answered with what to do, a notification with nothing", async () => {
  const closed = await freePort();
  const answers = await relay(
    closed,
    [
      { jsonrpc: "2.0", method: "notifications/initialized" },
      { jsonrpc: "2.0", id: "a", method: "ping" },
    ],
    1,
  );
  assert.equal(answers[0].id, "a");
  assert.match(answers[0].error.message, /^ReelKite is not reachable on 127\.0\.0\.1:\d+ \(ECONNREFUSED\)\. Start ReelKite and turn its MCP server on, then try again\.$/);
});

test("with --mcp-port, the bundle handed to Claude Desktop names that port and its relay reaches the editor", async (t) => {
  if (!existsSync("/usr/bin/gio")) return t.skip("no gio to launch desktop entries with");
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  try {
    assert.equal(await socket.invoke("open_mcp_bundle"), null);
  } finally {
    socket.close();
  }
  const handed = await eventually(() => existsSync(handedNote) && readFileSync(handedNote, "utf8"), {
    what: "the client to be handed the bundle",
  });
  const installed = path.join(standIns, "installed");
  execFileSync("python3", ["-m", "zipfile", "-e", handed, installed]);
  const { env } = JSON.parse(readFileSync(path.join(installed, "manifest.json"), "utf8")).server.mcp_config;
  assert.equal(env.REELKITE_MCP_PORT, String(mcpPort));
  const [answer] = await relay(Number(env.REELKITE_MCP_PORT), [{ jsonrpc: "2.0", id: 1, method: "ping" }], 1, installed);
  assert.deepEqual(answer, { id: 1, jsonrpc: "2.0", result: {} });
});
