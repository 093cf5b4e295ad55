// The real window under Xvfb shows the same frame as the export: WebGL2 in the WebKitGTK web
// view's worker and its H.264 decoding. A project is prepared headless, then opened in the window
// through the MCP server; the screen is grabbed and the program picture's red background, keyed
// magenta box and its proportions are compared with the export's frame, paused and while playing
// (then the window's own pictures, composed by an ffmpeg of its own).
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { reelkiteBinary } from "./lib/paths.mjs";
import { exportFrame, makeVideo, renderExport, writeTimeline } from "../../bench/preview/lib.mjs";

const W = 640;
const H = 360;
const SCREEN = { w: 1400, h: 900 };

const isRed = (r, g, b) => r > 180 && g < 80 && b < 80;
const isMagenta = (r, g, b) => r > 180 && g < 90 && b > 180;
// The stage overlay's accent (#5b8cff): the selected clip's outline, handles and rotate knob.
const isAccent = (r, g, b) => r > 60 && r < 130 && g > 110 && g < 175 && b > 220;

/** Red and magenta areas of an rgb24 picture, and the magenta box's size. */
function measure(rgb, w, h) {
  let red = 0;
  let mag = 0;
  let accent = 0;
  let x0 = w, x1 = -1, y0 = h, y1 = -1;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const i = 3 * (y * w + x);
      if (isAccent(rgb[i], rgb[i + 1], rgb[i + 2])) accent++;
      if (isRed(rgb[i], rgb[i + 1], rgb[i + 2])) red++;
      else if (isMagenta(rgb[i], rgb[i + 1], rgb[i + 2])) {
        mag++;
        x0 = Math.min(x0, x);
        x1 = Math.max(x1, x);
        y0 = Math.min(y0, y);
        y1 = Math.max(y1, y);
      }
    }
  return { red, mag, accent, boxW: x1 - x0 + 1, boxH: y1 - y0 + 1 };
}

async function mcp(port, session, message) {
  const res = await fetch(`http://127.0.0.1:${port}/mcp`, {
    method: "POST",
    headers: { "content-type": "application/json", accept: "application/json, text/event-stream", ...(session ? { "mcp-session-id": session } : {}) },
    body: JSON.stringify(message),
  });
  const text = res.status === 202 ? "" : await res.text();
  return { session: res.headers.get("mcp-session-id"), text };
}

// It needs Xvfb (the window draws with a software GL); RK_E2E_WINDOW=0 leaves it out.
const why = !existsSync("/usr/bin/Xvfb") ? "Xvfb is not installed" : process.env.RK_E2E_WINDOW === "0" ? "RK_E2E_WINDOW=0 leaves the window check out" : false;

test("the window under Xvfb shows the export's frame", { skip: why }, async () => {
  const engine = await startEngine();
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const project = await socket.invoke("project_create", { name: "Window check", aspect: "16:9" });
  const dir = path.join(project.path, "media");
  mkdirSync(dir, { recursive: true });
  const red = makeVideo(dir, "red.mp4", `color=c=red:s=${W}x${H}`);
  const screen = makeVideo(dir, "screen.mp4", `color=c=0x00FF00:s=${W}x${H},drawbox=x=220:y=130:w=200:h=100:c=magenta:t=fill`);
  const doc = {
    units: "frames",
    canvas: { width: W, height: H, fps: 30 },
    tracks: [
      { id: "v1", kind: "video", z: 0, clips: [{ id: "bg", kind: "video", media_ref: red, source_in: 0, source_out: 90, timeline_in: 0, timeline_out: 90 }] },
      { id: "v2", kind: "video", z: 1, clips: [{ id: "key", kind: "video", media_ref: screen, source_in: 0, source_out: 90, timeline_in: 0, timeline_out: 90, effects: [{ type: "chroma", params: { similarity: 0.3, blend: 0.1, color: "#00FF00" } }] }] },
    ],
  };
  writeTimeline(project.path, doc);
  socket.close();
  await engine.stop({ keepData: true });

  const work = mkdtempSync(path.join(os.tmpdir(), "reelkite-window-"));
  const want = measure(exportFrame(renderExport(doc, work), 0, W, H), W, H);

  // Xvfb picks a free display itself and writes its number once it accepts clients, so parallel
  // runs never fight over one.
  const xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", `${SCREEN.w}x${SCREEN.h}x24`, "-nolisten", "tcp"], { stdio: ["ignore", "pipe", "ignore"] });
  const display = await new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdout.on("data", (c) => {
      out += c;
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb exited (${code}) before it named its display`)));
  });
  const mcpPort = 20000 + Math.floor(Math.random() * 20000);
  const root = engine.root;
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: path.join(root, "home"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    LIBGL_ALWAYS_SOFTWARE: "1",
  };
  let app;
  try {
    app = spawn(reelkiteBinary(), ["--mcp-port", String(mcpPort)], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    app.stderr.on("data", (c) => (stderr = (stderr + c).slice(-8000)));
    // The MCP server starts with the window; open the project through it.
    let session = null;
    for (let i = 0; i < 100 && !session; i++) {
      try {
        session = (await mcp(mcpPort, null, { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "preview-window", version: "1" } } })).session;
      } catch {
        await new Promise((r) => setTimeout(r, 200));
      }
    }
    assert.ok(session, `the window's MCP server answered (${stderr})`);
    await mcp(mcpPort, session, { jsonrpc: "2.0", method: "notifications/initialized" });
    const opened = await mcp(mcpPort, session, { jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "manage_project", arguments: { action: "open", id: project.id } } });
    assert.match(opened.text, /opened/);

    let got = null;
    for (let i = 0; i < 40; i++) {
      await new Promise((r) => setTimeout(r, 1000));
      const rgb = execFileSync("ffmpeg", ["-v", "error", "-f", "x11grab", "-video_size", `${SCREEN.w}x${SCREEN.h}`, "-i", display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], { maxBuffer: 64 * 1024 * 1024 });
      // Only the upper half, where the program monitor sits: the timeline's clip stills below
      // show the same colours.
      got = measure(rgb, SCREEN.w, SCREEN.h / 2);
      if (got.mag > 500 && got.red > 5000) break;
    }
    // Keep the last grab to look at: RK_E2E_SCREENS names a folder, else the system's temporary one.
    const shot = path.join(process.env.RK_E2E_SCREENS ?? os.tmpdir(), "preview-window.png");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "x11grab", "-video_size", `${SCREEN.w}x${SCREEN.h}`, "-i", display, "-frames:v", "1", shot]);
    console.log(`window screenshot: ${shot}`);
    assert.ok(got && got.mag > 500 && got.red > 5000, `the window shows the keyed picture (${JSON.stringify(got)}; ${stderr.slice(-2000)})`);
    // The same frame at another scale: the key's proportions and the box's share of the picture.
    const ratio = (m) => m.mag / (m.mag + m.red);
    assert.ok(Math.abs(got.boxW / got.boxH - want.boxW / want.boxH) < 0.25, `box aspect ${got.boxW}x${got.boxH} vs ${want.boxW}x${want.boxH}`);
    assert.ok(Math.abs(ratio(got) - ratio(want)) < 0.03, `magenta share ${ratio(got)} vs ${ratio(want)}`);

    // Playing: the window composes the monitor's pictures itself, with an ffmpeg of its own running
    // the export's graph, and shows the same picture. The first click only focuses the window; the
    // second selects the clip under it, whose outline, handles and knob stay on top while playing.
    const xdo = (...args) => execFileSync("xdotool", args.map(String), { env });
    const grabRgb = () => execFileSync("ffmpeg", ["-v", "error", "-f", "x11grab", "-video_size", `${SCREEN.w}x${SCREEN.h}`, "-i", display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], { maxBuffer: 64 * 1024 * 1024 });
    xdo("mousemove", 530, 260, "click", 1);
    await new Promise((r) => setTimeout(r, 500));
    xdo("click", 1);
    await new Promise((r) => setTimeout(r, 1000));
    const selected = measure(grabRgb(), SCREEN.w, SCREEN.h / 2);
    assert.ok(selected.accent > 200, `the selected clip's outline is drawn (${JSON.stringify(selected)})`);
    xdo("key", "space");
    let composing = false;
    for (let i = 0; i < 30 && !composing; i++) {
      await new Promise((r) => setTimeout(r, 100));
      try {
        composing = execFileSync("pgrep", ["-P", String(app.pid), "-x", "ffmpeg"], { encoding: "utf8" }).trim() !== "";
      } catch {
        composing = false;
      }
    }
    await new Promise((r) => setTimeout(r, 400));
    const playing = measure(grabRgb(), SCREEN.w, SCREEN.h / 2);
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "x11grab", "-video_size", `${SCREEN.w}x${SCREEN.h}`, "-i", display, "-frames:v", "1", shot.replace(/\.png$/, "-playing.png")]);
    assert.ok(composing, `the window composed the playing pictures itself (${stderr.slice(-2000)})`);
    assert.doesNotMatch(stderr, /cannot play the monitor itself|monitor playback ended/);
    assert.ok(playing.mag > 500 && playing.red > 5000, `the playing window shows the keyed picture (${JSON.stringify(playing)})`);
    assert.ok(Math.abs(ratio(playing) - ratio(want)) < 0.03, `playing magenta share ${ratio(playing)} vs ${ratio(want)}`);
    // Over the window's own pictures, the page's overlay is still seen.
    assert.ok(playing.accent > selected.accent / 2, `the outline stays over the playing pictures (${playing.accent} accent pixels playing, ${selected.accent} paused)`);
  } finally {
    app?.kill("SIGTERM");
    await new Promise((r) => setTimeout(r, 1500));
    app?.kill("SIGKILL");
    xvfb.kill("SIGTERM");
    rmSync(work, { recursive: true, force: true });
    rmSync(root, { recursive: true, force: true });
  }
});
