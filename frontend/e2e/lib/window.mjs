// The editor's own window under an Xvfb display of its own, driven through its MCP server: what
// the window checks and the window benchmark share.
import { spawn } from "node:child_process";
import path from "node:path";
import { reelkiteBinary } from "./paths.mjs";

/** Starts Xvfb on a free display of `size` ("WxH"); Xvfb picks the display itself and names it
 * once it accepts clients, so parallel runs never fight over one. */
export async function startXvfb(size) {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${size}x24`, "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const display = await new Promise((resolve, reject) => {
    // Bounded only against a hang: on two busy cores Xvfb can take its time.
    const timer = setTimeout(() => reject(new Error("Xvfb reported no display")), 60_000);
    xvfb.stdio[3].on("data", (chunk) => {
      clearTimeout(timer);
      resolve(`:${String(chunk).trim()}`);
    });
    xvfb.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited (${code}) before it named its display`));
    });
  });
  return { xvfb, display };
}

/** One MCP message over HTTP; the session the server names, and the answer's text. */
export async function mcpPost(port, session, message) {
  const res = await fetch(`http://127.0.0.1:${port}/mcp`, {
    method: "POST",
    headers: { "content-type": "application/json", accept: "application/json, text/event-stream", ...(session ? { "mcp-session-id": session } : {}) },
    body: JSON.stringify(message),
  });
  const text = res.status === 202 ? "" : await res.text();
  return { session: res.headers.get("mcp-session-id"), text };
}

/** The window's environment: the display, the data of the engine's `root`, software GL. */
export function windowEnv(display, root, extra = {}) {
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: path.join(root, "home"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    LIBGL_ALWAYS_SOFTWARE: "1",
    ...extra,
  };
  delete env.WAYLAND_DISPLAY;
  return env;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts the editor's window (`binary`, the build's own by default) in `env` with its MCP server on
 * a random port, waits for the server (the window starts it) and opens project `projectId` through
 * it. `call` sends one more message in that session; `stderr()` is the window's last 8,000
 * characters of error output. The caller ends `app`; when this throws, the window is ended here.
 * `echoStderr` passes the window's error output through to this process's.
 */
export async function openInWindow({ env, projectId, client, tries = 500, echoStderr = false, binary = reelkiteBinary() }) {
  const mcpPort = 20000 + Math.floor(Math.random() * 20000);
  const app = spawn(binary, ["--mcp-port", String(mcpPort)], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  app.stderr.on("data", (c) => (stderr = (stderr + c).slice(-8000)));
  if (echoStderr) app.stderr.pipe(process.stderr);
  try {
    return await openThrough(app, mcpPort, projectId, client, tries, () => stderr);
  } catch (e) {
    app.kill("SIGKILL");
    throw e;
  }
}

async function openThrough(app, mcpPort, projectId, client, tries, stderr) {
  let session = null;
  for (let i = 0; i < tries && !session; i++) {
    try {
      session = (await mcpPost(mcpPort, null, { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: client, version: "1" } } })).session;
    } catch {
      await sleep(200);
    }
  }
  if (!session) throw new Error(`the window's MCP server never answered: ${stderr()}`);
  const call = (message) => mcpPost(mcpPort, session, message);
  await call({ jsonrpc: "2.0", method: "notifications/initialized" });
  const opened = await call({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "manage_project", arguments: { action: "open", id: projectId } } });
  if (!/opened/.test(opened.text)) throw new Error(`the window did not open the project: ${opened.text}`);
  return { app, mcpPort, session, call, stderr };
}
