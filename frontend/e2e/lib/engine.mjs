// Starts `reelkite --no-window` in a throw-away home and reads the address it prints.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import net from "node:net";
import { createInterface } from "node:readline";
import { reelkiteBinary } from "./paths.mjs";

/** A loopback port free at the time of asking, for an MCP server that must not meet another. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const ADDRESS_LINE = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{64})$/;

/**
 * Pass the `root` of an earlier run (stopped with `keepData`) to start again on its data,
 * `args` for options after `--no-window`, `env` for variables over the test's own, and
 * `descriptors` ({soft, hard}) to start it under that open-file limit.
 * @returns {Promise<{address: string, origin: string, port: number, token: string, root: string,
 *   dataDir: string, stdoutLines: () => string[], stderr: () => string,
 *   exited: () => Promise<{code: number|null, signal: string|null}>,
 *   stop: (options?: {keepData?: boolean}) => Promise<void>}>}
 */
export async function startEngine({ timeoutMs = 30_000, root: reuse, args = [], env = {}, descriptors } = {}) {
  const root = reuse ?? mkdtempSync(path.join(os.tmpdir(), "reelkite-e2e-"));
  const dirs = {
    HOME: path.join(root, "home"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_CACHE_HOME: path.join(root, "cache"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });

  const argv = [reelkiteBinary(), "--no-window", ...args];
  // The shell sets the limit and becomes the program, so the child's pid is the program's.
  const command = descriptors
    ? ["sh", ["-c", `ulimit -Sn ${descriptors.soft} && ulimit -Hn ${descriptors.hard} && exec "$@"`, "sh", ...argv]]
    : [argv[0], argv.slice(1)];
  const child = spawn(command[0], command[1], {
    env: { ...process.env, ...dirs, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const stdout = [];
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    stderr = (stderr + chunk).slice(-20_000);
  });
  let exited = false;
  let stopping = false;
  const exit = new Promise((resolve) => {
    child.on("exit", (code, signal) => {
      exited = true;
      // An engine that ends on its own leaves the test waiting for answers that never come: its
      // end is told at once, with what it last wrote.
      if (!stopping && (signal || code)) {
        console.error(`reelkite ended on its own (${signal ?? `exit ${code}`}); its standard error ends:\n${stderr.slice(-4000)}`);
      }
      resolve({ code, signal });
    });
    child.on("error", (error) => {
      exited = true;
      resolve({ code: null, signal: null, error });
    });
  });

  const lines = createInterface({ input: child.stdout });
  const first = new Promise((resolve) => lines.on("line", (line) => {
    stdout.push(line);
    if (stdout.length === 1) resolve(line);
  }));

  async function stop({ keepData = false } = {}) {
    stopping = true;
    if (!exited) {
      child.kill("SIGTERM");
      const timer = setTimeout(() => {
        if (!exited) child.kill("SIGKILL");
      }, 5_000);
      await exit;
      clearTimeout(timer);
    }
    if (!keepData) rmSync(root, { recursive: true, force: true });
  }

  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve("timeout"), timeoutMs);
  });
  const outcome = await Promise.race([first, exit, timeout]);
  clearTimeout(timer);
  if (typeof outcome !== "string" || outcome === "timeout") {
    await stop();
    const why = outcome === "timeout"
      ? `printed no address within ${timeoutMs} ms`
      : `exited (${JSON.stringify(outcome)}) before printing its address`;
    throw new Error(`reelkite --no-window ${why}; its standard error:\n${stderr}`);
  }
  const match = ADDRESS_LINE.exec(outcome);
  if (!match) {
    await stop();
    throw new Error(`reelkite printed ${JSON.stringify(outcome)}, not its address with a token`);
  }
  const port = Number(match[1]);
  return {
    address: outcome,
    origin: `http://127.0.0.1:${port}`,
    port,
    token: match[2],
    root,
    dataDir: path.join(dirs.XDG_DATA_HOME, "ReelKite"),
    pid: child.pid,
    exited: () => exit,
    stdoutLines: () => [...stdout],
    stderr: () => stderr,
    stop,
  };
}
