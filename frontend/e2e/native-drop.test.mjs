// A file dragged from another program onto the real main window, under a virtual X display: the
// window takes the drag itself (the page never sees it) and reports it as `os_drag` events with
// the dropped file's absolute path and the position in device pixels. xdotool moves the pointer
// from a small drag source of the test's own to the window, the way a user drags from a file
// manager. The window is the editor's own window class around an empty page, in a helper that
// prints each report as a JSON line.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { repoRoot } from "./lib/paths.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually } from "./lib/ui.mjs";
import { openInWindow, startXvfb, windowEnv } from "./lib/window.mjs";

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
    // Bounded only against a hang: on two busy cores a helper at device scale 2 takes its time.
    const timer = setTimeout(() => reject(new Error(`${path.basename(program)} did not start:\n${stderr}`)), 120_000);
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

async function startDisplay() {
  const { xvfb, display } = await startXvfb("1600x1000");
  children.push(xvfb);
  return display;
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

// The whole road in the editor itself: the real window with the real page and an open project.
// Files dragged from another program onto the library panel are linked into the project, a drop
// on a timeline lane also places a clip there, and a file of a kind the editor does not take is
// refused without leaving anything in the library. Once at a device scale of 2 as well: the window
// reports device pixels and the page must turn them back into its own to find the zone.
for (const scale of [1, 2]) describe(`drops onto the editor's own window (device scale ${scale})`, { skip: skip ?? false }, () => {
  const kids = [];
  let root;
  let project;
  let screen;
  let winEnv;
  let editor;

  const readJson = (name) => {
    try {
      return JSON.parse(readFileSync(path.join(project.path, "internals", name), "utf8"));
    } catch {
      return null;
    }
  };
  const libraryText = () => JSON.stringify(readJson("library.json") ?? {});

  const screenSize = `${1600 * scale}x${1000 * scale}`;

  /**
   * Drags `files` from a fresh drag source to (x, y), in layout pixels, in the editor's window;
   * answers once the drag has ended, whether the window took the drop.
   */
  async function dropFiles(files, x, y) {
    const said = [];
    const source = await startHelper(dragSource, ["1300", "40", ...files], winEnv, (line) => said.push(line));
    kids.push(source);
    const from = geometry(winEnv, "drag source");
    const started = Date.now();
    await drag(winEnv, { x: from.x + from.width / 2, y: from.y + from.height / 2 }, { x: screen.x + x * scale, y: screen.y + y * scale });
    await eventually(() => said.includes("drag ended"), { timeoutMs: 120_000, what: `the drag to end (${said.join("; ")})` });
    console.log(`drag of ${files.length} file(s) ended after ${Date.now() - started} ms: ${said.join("; ")}`);
    source.kill("SIGTERM");
    return !said.some((line) => line.startsWith("drag failed"));
  }

  function shot(name) {
    const file = path.join(process.env.RK_E2E_SCREENS ?? os.tmpdir(), `${name}-x${scale}.png`);
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "x11grab", "-video_size", screenSize, "-i", winEnv.DISPLAY, "-frames:v", "1", file]);
    console.log(`window screenshot: ${file}`);
    return file;
  }

  before(async () => {
    // The project is made headless, then opened in the window through its MCP server (which
    // needs no page token).
    const engine = await startEngine();
    const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
    project = await socket.invoke("project_create", { name: "Drop check", aspect: "16:9" });
    socket.close();
    await engine.stop({ keepData: true });
    root = engine.root;

    const xvfb = await startXvfb(screenSize);
    kids.push(xvfb.xvfb);
    winEnv = windowEnv(xvfb.display, root, { GDK_BACKEND: "x11", GDK_SCALE: String(scale) });
    editor = (await openInWindow({ env: winEnv, projectId: project.id, client: "native-drop" })).app;
    kids.push(editor);
    const id = xdotool(winEnv, "search", "--sync", "--onlyvisible", "--pid", editor.pid).split("\n")[0];
    const shell = xdotool(winEnv, "getwindowgeometry", "--shell", id);
    const value = (key) => Number(new RegExp(`^${key}=(\\d+)`, "m").exec(shell)[1]);
    screen = { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
    // The page loads the project after the open; give it time to lay out.
    await sleep(6000);
    shot("native-drop-opened");
    console.log(`editor window: ${JSON.stringify(screen)}`);
  });

  after(async () => {
    for (const child of kids.reverse()) child.kill("SIGTERM");
    await sleep(1000);
    editor?.kill("SIGKILL");
    if (root) rmSync(root, { recursive: true, force: true });
  });

  // Where things are in the window's default layout (1280 wide): the library's file list on the
  // left under "Files", the first video lane in the timeline.
  const LIBRARY_AT = { x: 130, y: 640 };
  const LANE_AT = { x: 700, y: 572 };

  const clips = () => (readJson("timeline.json")?.tracks ?? []).flatMap((t) => (t.clips ?? []).map((c) => ({ ...c, track: t.id })));

  test("a video dropped on the library panel is linked into the project", async () => {
    const file = path.join(root, "dropped on library é #1.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=s=160x90:d=1", "-pix_fmt", "yuv420p", file]);
    assert.ok(await dropFiles([file], LIBRARY_AT.x, LIBRARY_AT.y), "the window takes the drop");
    await eventually(() => libraryText().includes(JSON.stringify(file).slice(1, -1)), { timeoutMs: 120_000, what: `${file} in the library (${libraryText()})` });
    await sleep(1500);
    shot("native-drop-library");
    assert.equal(clips().length, 0, "a library drop places nothing on the timeline");
  });

  test("videos dropped on a lane are linked and placed end to end where they were let go", async () => {
    const files = [
      [path.join(root, "lane two seconds.mp4"), 2],
      [path.join(root, "lane one second.mp4"), 1],
    ];
    // Other pictures than the library's file: the same bytes would be recognised as that media.
    for (const [file, seconds] of files) {
      execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `testsrc2=s=176x${96 + seconds * 16}:d=${seconds}`, "-pix_fmt", "yuv420p", file]);
    }
    const dropped = Date.now();
    assert.ok(await dropFiles(files.map(([file]) => file), LANE_AT.x, LANE_AT.y), "the window takes the drop");
    // Linked first, then placed: on a busy machine each takes its time, bounded here only against
    // a hang (the probes of the link and of the placement queue behind the machine's other work).
    await eventually(() => files.every(([file]) => libraryText().includes(file)), { timeoutMs: 120_000, what: `both files in the library (${libraryText()})` });
    const linked = Date.now();
    const placed = await eventually(() => (clips().length === 2 ? clips().sort((a, b) => a.timeline_in - b.timeline_in) : null), {
      timeoutMs: 120_000,
      what: `two clips on the timeline (${JSON.stringify(readJson("timeline.json"))})`,
    });
    console.log(`lane drop: linked after ${linked - dropped} ms, placed after ${Date.now() - dropped} ms`);
    const [first, second] = placed;
    assert.deepEqual([first.track, second.track], ["v1", "v1"]);
    assert.deepEqual([first.timeline_out - first.timeline_in, second.timeline_out - second.timeline_in], [60, 30]);
    assert.equal(second.timeline_in, first.timeline_out, "end to end, in the order dropped");
    // About eleven seconds in at the default zoom (the lanes start at the timeline's left edge):
    // under the pointer, whatever the device scale.
    assert.ok(first.timeline_in > 250 && first.timeline_in < 400, `placed under the drop: ${JSON.stringify(first)}`);
    await sleep(2500);
    shot("native-drop-lane");
  });

  test("a dropped file of a kind the editor does not take is refused", async () => {
    const file = path.join(root, "notes.txt");
    writeFileSync(file, "not a video\n");
    const before = libraryText();
    const clipsBefore = clips().length;
    await dropFiles([file], LIBRARY_AT.x, LIBRARY_AT.y);
    await sleep(3000);
    shot("native-drop-refused");
    assert.equal(libraryText(), before, "nothing was registered");
    assert.ok(!libraryText().includes("notes.txt"));
    assert.equal(clips().length, clipsBefore);
  });
});
