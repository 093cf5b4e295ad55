// The real window under Xvfb shows the same frame as the export: WebGL2 in the WebKitGTK web
// view's worker and its H.264 decoding. A project is prepared headless, then opened in the window
// through the MCP server; the screen is grabbed and the program picture's red background, keyed
// magenta box and its proportions are compared with the export's frame, paused and while playing
// (then the window's own pictures, composed by an ffmpeg of its own). A second check drives the
// paused and playing monitor with the gestures a user makes (scrubs, frame steps, a pause just
// after a seek) on a source whose frames carry their own number as a bar code.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { openInWindow, startXvfb, windowEnv } from "./lib/window.mjs";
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

  const { xvfb, display } = await startXvfb(`${SCREEN.w}x${SCREEN.h}`);
  const root = engine.root;
  const env = windowEnv(display, root);
  let app;
  try {
    const window = await openInWindow({ env, projectId: project.id, client: "preview-window" });
    app = window.app;
    const stderr = window.stderr;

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
    assert.ok(got && got.mag > 500 && got.red > 5000, `the window shows the keyed picture (${JSON.stringify(got)}; ${stderr().slice(-2000)})`);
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
    assert.ok(composing, `the window composed the playing pictures itself (${stderr().slice(-2000)})`);
    assert.doesNotMatch(stderr(), /cannot play the monitor itself|monitor playback ended/);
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

// Nine stripes across the picture, bright where the frame number's bit is set (stripe 0 the lowest).
const BITS = 9;
const barCode = `geq=lum='if(bitand(N,pow(2,floor(X*${BITS}/W))),235,16)':cb=128:cr=128`;
// The monitor's picture in the default layout of a 1400×900 window, the time slider's track and
// the timeline ruler's span of the 12 s timeline.
const BOX = { x: 274, y: 115, w: 517, h: 291 };
const SLIDER = { x0: 318, x1: 562, y: 469 };
const RULER = { x0: 263, x1: 741, y: 532 };

/** The frame number the picture row shows, or null when a stripe is neither black nor white. */
function readCode(row) {
  let n = 0;
  for (let bit = 0; bit < BITS; bit++) {
    const x = Math.round(((bit + 0.5) * BOX.w) / BITS);
    const lum = (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3;
    if (lum > 170) n |= 1 << bit;
    else if (lum > 60) return null;
  }
  return n;
}

/** The codes the picture shows over `seconds` (30 a second), read on one row across its middle. */
function captureCodes(display, seconds) {
  return new Promise((resolve, reject) =>
    execFile("ffmpeg", ["-v", "error", "-f", "x11grab", "-framerate", "30", "-video_size", `${BOX.w}x2`, "-i", `${display}+${BOX.x},${BOX.y + Math.round(BOX.h / 2)}`, "-t", String(seconds), "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 }, (e, out) => {
      if (e) return reject(e);
      const frame = BOX.w * 2 * 3;
      const codes = [];
      for (let at = 0; at + frame <= out.length; at += frame) codes.push(readCode(out.subarray(at, at + BOX.w * 3)));
      resolve(codes);
    }),
  );
}

test("the window's monitor follows paused gestures and keeps a seek paused at once", { skip: why }, async () => {
  const engine = await startEngine();
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const project = await socket.invoke("project_create", { name: "Window gestures", aspect: "16:9" });
  const dir = path.join(project.path, "media");
  mkdirSync(dir, { recursive: true });
  // Key frames a second apart, as a camera's: a still seeks from the one before its moment.
  const coded = path.join(dir, "coded.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `color=c=black:s=${W}x${H}:r=30:d=12,format=yuv420p,${barCode}`, "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", coded]);
  writeTimeline(project.path, {
    units: "frames",
    canvas: { width: W, height: H, fps: 30 },
    tracks: [{ id: "v1", kind: "video", z: 0, clips: [{ id: "coded", kind: "video", media_ref: coded, source_in: 0, source_out: 360, timeline_in: 0, timeline_out: 360 }] }],
  });
  socket.close();
  await engine.stop({ keepData: true });

  const { xvfb, display } = await startXvfb(`${SCREEN.w}x${SCREEN.h}`);
  const root = engine.root;
  const env = windowEnv(display, root);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const xdo = (...args) => execFileSync("xdotool", args.map(String), { env });
  const shots = process.env.RK_E2E_SCREENS ?? os.tmpdir();
  const shoot = (name) => execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "x11grab", "-video_size", `${SCREEN.w}x${SCREEN.h}`, "-i", display, "-frames:v", "1", path.join(shots, `preview-window-${name}.png`)]);
  let app;
  try {
    const window = await openInWindow({ env, projectId: project.id, client: "preview-window" });
    app = window.app;
    const stderr = window.stderr;
    /** The playhead's frame, as MCP reads it. */
    const playhead = async () => {
      const res = await window.call({ jsonrpc: "2.0", id: 3, method: "tools/call", params: { name: "get_timeline", arguments: {} } });
      const m = /\\?"current_frame\\?":\s*(\d+)/.exec(res.text);
      assert.ok(m, `get_timeline names the playhead: ${res.text.slice(0, 300)}`);
      return Number(m[1]);
    };
    /** The picture's code once it has stopped changing. */
    const settled = async () => {
      let last = null;
      for (let i = 0; i < 40; i++) {
        const codes = await captureCodes(display, 0.5);
        const now = codes.at(-1);
        if (now !== null && codes.every((c) => c === now) && now === last) return now;
        last = now;
      }
      return last;
    };
    let shown = null;
    for (let i = 0; i < 60 && shown !== 0; i++) {
      await sleep(1000);
      shown = (await captureCodes(display, 0.1)).at(-1);
    }
    assert.equal(shown, 0, `the window shows frame 0 of the coded source (${stderr().slice(-2000)})`);
    // The first click focuses the window.
    xdo("mousemove", BOX.x + BOX.w / 2, BOX.y + BOX.h / 2, "click", 1);
    await sleep(500);

    const sliderAt = (sec) => Math.round(SLIDER.x0 + (sec / 12) * (SLIDER.x1 - SLIDER.x0));
    const rulerAt = (sec) => Math.round(RULER.x0 + (sec / 12) * (RULER.x1 - RULER.x0));
    const drag = (from, to, y) => {
      const args = ["mousemove", from, y, "mousedown", 1];
      for (let i = 1; i <= 60; i++) args.push("sleep", 0.05, "mousemove", Math.round(from + ((to - from) * i) / 60), y);
      return [...args, "mouseup", 1];
    };
    // Paused, each faster than a still is composed on a software GL: the picture must move with
    // the gesture, and come to rest on the playhead's frame.
    const gestures = [
      { name: "slider drag", before: () => {}, args: drag(sliderAt(2), sliderAt(9), SLIDER.y), seconds: 3 },
      { name: "ruler drag", before: () => {}, args: drag(rulerAt(10), rulerAt(3), RULER.y), seconds: 3 },
      { name: "frame steps", before: () => xdo("mousemove", rulerAt(4), RULER.y, "click", 1), args: ["key", "--delay", 100, ...Array(20).fill("Right")], seconds: 2 },
    ];
    for (const g of gestures) {
      g.before();
      await settled();
      const capture = captureCodes(display, 0.5 + g.seconds);
      await sleep(500);
      xdo(...g.args);
      const during = new Set((await capture).filter((c) => c !== null));
      const rest = await settled();
      const frame = await playhead();
      shoot(g.name.replace(" ", "-"));
      assert.ok(during.size >= 3, `${g.name}: pictures while moving (${[...during].join(", ")})`);
      assert.equal(rest, frame, `${g.name}: the picture comes to rest on the playhead's frame`);
    }

    // Playing, a seek far ahead and the pause at once: the playhead stays at the seek, whether
    // or not the window's new run has shown its first picture, and the picture is of it.
    for (const delay of [0, 100]) {
      xdo("key", "space");
      await sleep(1500);
      xdo("mousemove", sliderAt(10), SLIDER.y, "click", 1);
      if (delay) await sleep(delay);
      xdo("key", "space");
      await sleep(1500);
      const frame = await playhead();
      const rest = await settled();
      shoot(`seek-pause-${delay}`);
      assert.ok(Math.abs(frame - 300) <= 10, `Space ${delay} ms after a seek to frame 300 while playing keeps it: ${frame}`);
      assert.equal(rest, frame, `the picture after that pause is the playhead's frame`);
      xdo("mousemove", rulerAt(1), RULER.y, "click", 1);
      await sleep(500);
    }
  } finally {
    app?.kill("SIGTERM");
    await new Promise((r) => setTimeout(r, 1500));
    app?.kill("SIGKILL");
    xvfb.kill("SIGTERM");
    rmSync(root, { recursive: true, force: true });
  }
});
