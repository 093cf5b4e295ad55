// A file dragged from another program onto the real main window, under a virtual X display: the
// window takes the drag itself (the page never sees it) and reports it as `os_drag` events with
// the dropped file's absolute path and the position in device pixels. xdotool moves the pointer
// from a small drag source of the test's own to the window, the way a user drags from a file
// manager. The window is the editor's own window class around an empty page, in a helper that
// prints each report as a JSON line.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { repoRoot } from "./lib/paths.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually } from "./lib/ui.mjs";

const testsDir = path.join(path.dirname(process.env.REELKITE_BIN ?? path.join(repoRoot, "build/bin/reelkite")), "../tests");
const dropWindow = path.join(testsDir, "rk_drop_window");
const dragSource = path.join(testsDir, "rk_drag_source");

function onPath(program) {
  return spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
}

function whyNot() {
  for (const program of ["Xvfb", "xdotool", "ffmpeg"]) {
    if (!onPath(program)) return `${program} is not installed (scripts/setup-deps.sh installs it)`;
  }
  for (const helper of [dropWindow, dragSource]) {
    if (!existsSync(helper)) return `${helper} is not built (cmake --build build --target ${path.basename(helper)})`;
  }
  return null;
}

const skip = whyNot();
const children = [];
let work;
let display;
let reports = [];

/** Starts a program; resolves once it printed `ready`. Every later line is handed to onLine. */
function startHelper(program, args, env, onLine = () => {}) {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr = (stderr + chunk).slice(-4000)));
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path.basename(program)} did not start:\n${stderr}`)), 30_000);
    lines.on("line", (line) => {
      if (line === "ready") {
        clearTimeout(timer);
        resolve(child);
      } else {
        onLine(line);
      }
    });
    child.on("exit", (code) => reject(new Error(`${path.basename(program)} exited (${code}):\n${stderr}`)));
  });
}

function startDisplay() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  children.push(xvfb);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("Xvfb reported no display")), 15_000);
    xvfb.stdio[3].on("data", (chunk) => {
      clearTimeout(timer);
      resolve(`:${String(chunk).trim()}`);
    });
  });
}

function xdotool(env, ...args) {
  return execFileSync("xdotool", args.map(String), { env, encoding: "utf8" }).trim();
}

function geometry(env, title) {
  const id = xdotool(env, "search", "--sync", "--onlyvisible", "--name", `^${title}$`).split("\n")[0];
  const shell = xdotool(env, "getwindowgeometry", "--shell", id);
  const value = (key) => Number(new RegExp(`^${key}=(\\d+)`, "m").exec(shell)[1]);
  return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Presses on the source, moves in steps to (x, y) on the screen, and releases there. */
async function drag(env, from, to) {
  xdotool(env, "mousemove", from.x, from.y);
  await sleep(150);
  xdotool(env, "mousedown", 1);
  for (let i = 1; i <= 12; i += 1) {
    const t = i / 12;
    xdotool(env, "mousemove", Math.round(from.x + (to.x - from.x) * t), Math.round(from.y + (to.y - from.y) * t));
    await sleep(60);
  }
  await sleep(300);
  xdotool(env, "mouseup", 1);
}

let env;
let clip;
let source;
let target;

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), "reelkite-drop-"));
  // A name that must be percent-decoded on its way out of the URI list.
  clip = path.join(work, "drop clip é #1.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=s=160x90:d=1", "-pix_fmt", "yuv420p", clip]);
  display = await startDisplay();
  env = { ...process.env, DISPLAY: display, GDK_BACKEND: "x11", GDK_SCALE: "1" };
  delete env.WAYLAND_DISPLAY;
  await startHelper(dropWindow, [], env, (line) => reports.push(JSON.parse(line)));
  await startHelper(dragSource, ["1100", "100", clip], env);
  target = geometry(env, "ReelKite drop test");
  source = geometry(env, "drag source");
});

after(() => {
  for (const child of children.reverse()) child.kill("SIGTERM");
  if (work) rmSync(work, { recursive: true, force: true });
});

test("a file dropped from another program reaches the page as a path, not as the web view's drop", { skip: skip ?? false }, async () => {
  const at = { x: target.x + 300, y: target.y + 200 };
  await drag(env, { x: source.x + source.width / 2, y: source.y + source.height / 2 }, at);
  const drop = await eventually(() => reports.find((r) => r.type === "drop"), { what: "the drop report" });

  assert.deepEqual(drop.paths, [clip]);
  assert.deepEqual(drop.position, { x: 300, y: 200 });
  const over = reports.filter((r) => r.type === "over");
  assert.ok(over.length > 0, `hover reports before the drop: ${JSON.stringify(reports)}`);
  assert.ok(over.every((r) => r.position && typeof r.position.x === "number"), JSON.stringify(over));
  assert.ok(over.some((r) => r.paths.length === 1 && r.paths[0] === clip), "the hover learns the path");
  // The drop is not followed by a departure.
  await sleep(300);
  assert.equal(reports.at(-1).type, "drop", JSON.stringify(reports.slice(-3)));
});

test("a drag that passes over the window and goes back is reported as leaving", { skip: skip ?? false }, async () => {
  reports = [];
  const home = { x: source.x + source.width / 2, y: source.y + source.height / 2 };
  xdotool(env, "mousemove", home.x, home.y);
  await sleep(150);
  xdotool(env, "mousedown", 1);
  for (const [x, y] of [[home.x - 20, home.y], [target.x + 500, target.y + 300], [target.x + 400, target.y + 250]]) {
    xdotool(env, "mousemove", x, y);
    await sleep(150);
  }
  xdotool(env, "mousemove", home.x, home.y);
  await sleep(300);
  xdotool(env, "mouseup", 1);

  const leave = await eventually(() => reports.find((r) => r.type === "leave"), { what: "the leave report" });
  assert.deepEqual(leave, { type: "leave", position: null, paths: [] });
  assert.ok(reports.some((r) => r.type === "over"));
  assert.ok(!reports.some((r) => r.type === "drop"));
});

test("without a window the file picker refuses in one sentence", async () => {
  const engine = await startEngine();
  try {
    const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
    await assert.rejects(
      socket.invoke("dialog_open_files", { title: "Import media", multiple: true, filters: [{ name: "Media", extensions: ["mp4"] }] }),
      { message: "No window is open." },
    );
    socket.close();
  } finally {
    await engine.stop();
  }
});
