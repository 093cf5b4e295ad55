// The MCP server's share of the editor's descriptors: start-up lifts the open-file limit as far as
// the system allows, and under a limit it cannot lift (1,024, the usual desktop one) a flood of
// MCP connections held across a switch off and on again, or of idle connections to the page's own
// server, leaves the editor's own writes working.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import net from "node:net";
import { after, test } from "node:test";
import { freePort, startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually } from "./lib/ui.mjs";

const CAP = 256;
const started = [];
const held = [];

after(async () => {
  for (const socket of held) socket.destroy();
  for (const engine of started) await engine.stop();
});

/** The soft and hard open-file limits of a process, from /proc. */
function openFileLimits(pid) {
  const line = readFileSync(`/proc/${pid}/limits`, "utf8")
    .split("\n")
    .find((l) => l.startsWith("Max open files"));
  const [soft, hard] = line.split(/\s+/).slice(3, 5).map(Number);
  return { soft, hard };
}

/** A connection to the MCP port holding a request sent but for its last byte. */
function halfSent(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port }, () => {
      socket.write("POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{");
      resolve(socket);
    });
    socket.once("error", reject);
  });
}

/** Opens a connection and resolves with the status line of whatever answer it gets. */
function statusOfNewConnection(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    let text = "";
    socket.on("data", (chunk) => (text += chunk));
    socket.on("end", () => resolve(text.split("\r\n")[0]));
    socket.on("error", reject);
  });
}

test("start-up lifts the open-file limit to the hard one", async (t) => {
  const own = openFileLimits(process.pid);
  const hard = Math.min(own.hard, 4096);
  if (hard <= 1024) return t.skip(`this system's hard limit (${own.hard}) leaves nothing to lift`);
  const engine = await startEngine({ descriptors: { soft: 1024, hard } });
  started.push(engine);
  assert.deepEqual(openFileLimits(engine.pid), { soft: hard, hard });
});

test("a flood held across a switch off and on leaves the editor's writes working under 1,024", async () => {
  const mcpPort = await freePort();
  const engine = await startEngine({ args: ["--mcp-port", String(mcpPort)], descriptors: { soft: 1024, hard: 1024 } });
  started.push(engine);
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  try {
    for (let i = 0; i < CAP; i += 1) held.push(await halfSent(mcpPort));
    assert.equal(await statusOfNewConnection(mcpPort), "HTTP/1.1 503 Service Unavailable");

    await socket.invoke("mcp_stop");
    // The stopped run's accept thread may still hold the port for a moment.
    await eventually(async () => (await socket.invoke("mcp_start", { port: mcpPort }).catch(() => null))?.running, {
      what: "the server to start again",
    });
    // The held connections are still being read, so the new run has no room for more.
    for (let i = 0; i < CAP; i += 1) {
      assert.equal(await statusOfNewConnection(mcpPort), "HTTP/1.1 503 Service Unavailable");
    }
    const descriptors = readdirSync(`/proc/${engine.pid}/fd`).length;
    assert.ok(descriptors < 1024 - 64, `the program holds ${descriptors} descriptors`);

    await socket.invoke("prefs_set", { key: "panel-layout:flood", value: "written" });
    assert.equal((await socket.invoke("prefs_get_all"))["panel-layout:flood"], "written");
    const stored = JSON.parse(readFileSync(`${engine.dataDir}/preferences.json`, "utf8"));
    assert.equal(stored["panel-layout:flood"], "written");
  } finally {
    socket.close();
  }
});

/** An idle connection to a port: opened, nothing sent. Resolves once connected. */
function idle(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.on("error", () => {}); // the server may close it at once: that is the cap
      resolve(socket);
    });
    socket.once("error", reject);
  });
}

test("idle connections to the page's own server leave the editor's writes working under 1,024", async (t) => {
  const own = openFileLimits(process.pid);
  if (own.soft < 1200) return t.skip(`this runner's own limit (${own.soft}) cannot hold the flood`);
  const engine = await startEngine({ descriptors: { soft: 1024, hard: 1024 } });
  started.push(engine);
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  try {
    for (let i = 0; i < 1100; i += 1) held.push(await idle(engine.port));
    const descriptors = readdirSync(`/proc/${engine.pid}/fd`).length;
    assert.ok(descriptors < 1024 - 64, `the program holds ${descriptors} descriptors`);

    await socket.invoke("prefs_set", { key: "panel-layout:ui-flood", value: "written" });
    assert.equal((await socket.invoke("prefs_get_all"))["panel-layout:ui-flood"], "written");
    const stored = JSON.parse(readFileSync(`${engine.dataDir}/preferences.json`, "utf8"));
    assert.equal(stored["panel-layout:ui-flood"], "written");
  } finally {
    socket.close();
  }
});
