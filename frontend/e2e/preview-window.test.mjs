// The real window under Xvfb shows the same frame as the export: WebGL2 in the WebKitGTK web
// view's worker and its H.264 decoding. A project is prepared headless, then opened in the window
// through the MCP server; the screen is grabbed and the program picture's red background, keyed
// magenta box and its proportions are compared with the export's frame, paused and while playing
// (then the window's own pictures, composed by an ffmpeg of its own). A second check drives the
// paused and playing monitor with the gestures a user makes, drawn from a seeded space (gesture ×
// timeline length × layers × machine load × playing or paused), on sources whose frames carry
// their own number as a bar code read back off the screen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { openInWindow, startXvfb, windowEnv } from "./lib/window.mjs";
import { dragArgs, loadNow, makeCodedVideo, readCode, startCapture, startLoad, xdo } from "./lib/screen.mjs";
import { seeded } from "./lib/seeded.mjs";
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
    const input = (...args) => xdo(env, ...args);
    const grabRgb = () => execFileSync("ffmpeg", ["-v", "error", "-f", "x11grab", "-video_size", `${SCREEN.w}x${SCREEN.h}`, "-i", display, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], { maxBuffer: 64 * 1024 * 1024 });
    await input("mousemove", 530, 260, "click", 1);
    await new Promise((r) => setTimeout(r, 500));
    await input("click", 1);
    await new Promise((r) => setTimeout(r, 1000));
    const selected = measure(grabRgb(), SCREEN.w, SCREEN.h / 2);
    assert.ok(selected.accent > 200, `the selected clip's outline is drawn (${JSON.stringify(selected)})`);
    await input("key", "space");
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

// The monitor's picture in the default layout of a 1400×900 window, the time slider's track and
// the timeline ruler's span (12 s of a short timeline at its first zoom).
const BOX = { x: 274, y: 115, w: 517, h: 291 };
const SLIDER = { x0: 322, x1: 555, y: 469 };
const RULER = { x0: 263, x1: 741, y: 532 };
const FPS = 30;
// The timelines: the coded source alone, or under two insets of the same source 90 and 180
// frames on (placed low, so that the source's code is read above them).
const LENGTHS = { short: 12, long: 300 };
const INSETS = [
  { offset: 90, x: 0.2, y: 0.72, scale: 0.3 },
  { offset: 180, x: 0.8, y: 0.72, scale: 0.3 },
];
const MAIN_ROW = 0.25;
const GESTURES = {
  paused: ["slider drag", "ruler drag", "frame steps", "back steps", "click seek", "reversing drag", "steps at the ends", "steps then edit", "drag then edit", "steps with a kill", "steps then play", "end then shrink"],
  playing: ["seek then pause", "pause", "edit then pause", "short seek then pause", "pause then seek", "steps then pause", "back steps then pause", "play into the end", "drag while playing"],
};
// The doors a seek after a pause comes through; the ruler's span is known for the short timeline.
const DOORS = ["slider", "ruler", "Home", "End"];

/**
 * The cases of one run: the rows that broke before (a brisk slider drag over a five-minute
 * timeline; a seek while playing and the pause at once, clicked while the play-start run shows no
 * picture yet, beside a busy machine), then `count` drawn from the space, grouped by project.
 */
function drawCases(random, count) {
  const pick = (xs) => xs[Math.floor(random() * xs.length)];
  const cases = [
    { gesture: "slider drag", length: "long", layers: 1, busy: false, brisk: true },
    { gesture: "seek then pause", length: "short", layers: 1, busy: true, early: true },
    { gesture: "short seek then pause", length: "short", layers: 1, busy: true, early: true },
    { gesture: "pause then seek", length: "short", layers: 3, busy: false, door: "Home", gapMs: 15 },
    { gesture: "pause then seek", length: "short", layers: 1, busy: true, door: "slider", gapMs: 30, to: 0.9 },
    { gesture: "back steps", length: "short", layers: 3, busy: false },
    { gesture: "steps then pause", length: "short", layers: 3, busy: false },
    { gesture: "back steps then pause", length: "short", layers: 1, busy: false },
    { gesture: "play into the end", length: "short", layers: 1, busy: false },
    { gesture: "end then shrink", length: "short", layers: 3, busy: false },
    { gesture: "drag while playing", length: "short", layers: 3, busy: false, brisk: true, to: 0.2 },
    { gesture: "drag while playing", length: "long", layers: 1, busy: false, brisk: true, to: 0.9 },
  ];
  for (let i = 0; i < count; i++) {
    const playing = random() < 0.4;
    const gesture = pick(GESTURES[playing ? "playing" : "paused"]);
    // The ruler's span is known for the short timeline alone.
    const length = pick(["short", "long"]);
    const short = gesture === "short seek then pause" || gesture === "pause then seek";
    // A gap of 10 ms to 2 s, as many of each tenfold.
    cases.push({ gesture, length: short ? "short" : length, layers: pick([1, 3]), busy: random() < 0.4, brisk: random() < 0.5, early: random() < 0.5, at: random(), to: random(), door: pick(DOORS), gapMs: Math.round(10 * 200 ** random()) });
  }
  const project = (c) => `${c.length} ${c.layers}`;
  return cases.sort((a, b) => project(a).localeCompare(project(b)));
}

test("the window's monitor shows the playhead's frame through gestures drawn from a seeded space", { skip: why, timeout: 900_000 }, async () => {
  const seed = Number(process.env.RK_E2E_SEED ?? Math.floor(Math.random() * 1e6));
  // Two drawn cases by default keep a run on two busy cores affordable; RK_E2E_CASES draws more.
  const cases = drawCases(seeded(seed), Number(process.env.RK_E2E_CASES ?? 2));
  console.log(`window gestures: seed ${seed} (RK_E2E_SEED=${seed} draws these cases again)`);

  const engine = await startEngine();
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const projects = {};
  for (const [length, seconds] of Object.entries(LENGTHS)) {
    const frames = seconds * FPS;
    const bits = Math.ceil(Math.log2(frames + 200));
    let coded = null;
    for (const layers of [1, 3]) {
      const project = await socket.invoke("project_create", { name: `Window gestures ${length} ${layers}`, aspect: "16:9" });
      const dir = path.join(project.path, "media");
      mkdirSync(dir, { recursive: true });
      const file = path.join(dir, "coded.mp4");
      if (coded) execFileSync("cp", [coded, file]);
      else coded = makeCodedVideo(file, { seconds: seconds + 7, w: W, h: H, bits });
      const clip = (id, offset, extra = {}) => ({ id, kind: "video", media_ref: file, source_in: offset, source_out: offset + frames - 180, timeline_in: 0, timeline_out: frames - 180, ...extra });
      const tracks = [{ id: "v1", kind: "video", z: 0, clips: [{ ...clip("main", 0), source_out: frames, timeline_out: frames }] }];
      if (layers === 3) INSETS.forEach((inset, i) => tracks.push({ id: `v${i + 2}`, kind: "video", z: i + 1, clips: [clip(`inset${i}`, inset.offset, { transform: { position: { x: inset.x, y: inset.y }, scale: inset.scale } })] }));
      writeTimeline(project.path, { units: "frames", canvas: { width: W, height: H, fps: FPS }, tracks });
      projects[`${length} ${layers}`] = { id: project.id, seconds, frames, bits, layers };
    }
  }
  socket.close();
  await engine.stop({ keepData: true });

  const { xvfb, display } = await startXvfb(`${SCREEN.w}x${SCREEN.h}`);
  const root = engine.root;
  const env = windowEnv(display, root);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const input = (...args) => xdo(env, ...args);
  const shots = process.env.RK_E2E_SCREENS ?? os.tmpdir();
  const shoot = (name) => execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "x11grab", "-video_size", `${SCREEN.w}x${SCREEN.h}`, "-i", display, "-frames:v", "1", path.join(shots, `preview-window-${name}.png`)]);
  let app;
  let window;
  let load = null;
  try {
    let open = null;
    /** The codes the picture shows: the source's, and each inset's where the project has them. */
    const codesOf = (p) => (rgb) => {
      const rowAt = (fraction) => rgb.subarray(3 * BOX.w * Math.round(fraction * BOX.h), 3 * BOX.w * (Math.round(fraction * BOX.h) + 1));
      const main = readCode(rowAt(MAIN_ROW), 0, BOX.w, p.bits);
      if (p.layers === 1) return { main };
      const insets = INSETS.map((inset) => readCode(rowAt(inset.y), (inset.x - inset.scale / 2) * BOX.w, inset.scale * BOX.w, p.bits));
      return { main, insets };
    };
    const call = async (name, args) => {
      const res = await window.call({ jsonrpc: "2.0", id: 3, method: "tools/call", params: { name, arguments: args } });
      return res.text;
    };
    /** The playhead's frame, as MCP reads it; null until the page has told the engine where it is. */
    const playhead = async () => {
      const m = /\\?"current_frame\\?":\s*(\d+)/.exec(await call("get_timeline", {}));
      return m ? Number(m[1]) : null;
    };
    /** The codes once the picture has stopped changing. */
    const settled = async (p) => {
      let last = null;
      for (let i = 0; i < 60; i++) {
        const capture = startCapture(display, BOX, codesOf(p));
        await capture.started;
        await sleep(500);
        const codes = (await capture.stop()).map((f) => JSON.stringify(f.value));
        const now = codes.at(-1);
        if (codes.every((c) => c === now) && now === last && !now.includes("null")) return JSON.parse(now);
        last = now;
      }
      return JSON.parse(last);
    };
    /** Captures the monitor until stop(); `latest(n)` answers the codes of the last n grabs so far. */
    const watch = async (p) => {
      const live = [];
      const capture = startCapture(display, BOX, (rgb) => {
        const codes = codesOf(p)(rgb);
        live.push(codes);
        return codes;
      });
      await capture.started;
      return { latest: (n) => live.slice(-n), stop: () => capture.stop() };
    };
    /**
     * The picture comes to rest on the playhead's frame, on every layer, within 30 s (a still can
     * take seconds on a busy machine), as `watching` (a capture already running) sees it: one
     * capture at a time.
     */
    const restsOnThePlayhead = async (p, what, watching = null, offset = 0) => {
      const w = watching ?? (await watch(p));
      let rest = null;
      let frame = null;
      try {
        for (let i = 0; i < 300 && !(rest && rest.main === frame + offset); i++) {
          await sleep(100);
          frame = await playhead();
          const recent = w.latest(15).map((codes) => JSON.stringify(codes));
          rest = recent.length === 15 && recent.every((c) => c === recent[0]) && !recent[0].includes("null") ? JSON.parse(recent[0]) : null;
        }
      } finally {
        if (!watching) await w.stop();
      }
      assert.ok(rest, `${what}: the picture comes to rest`);
      assert.equal(rest.main, frame + offset, `${what}: the picture comes to rest on the playhead's frame`);
      if (p.layers === 3 && frame < p.frames - 180)
        INSETS.forEach((inset, i) => assert.equal(rest.insets[i], frame + inset.offset, `${what}: inset ${i} shows its source ${inset.offset} frames on`));
      return frame;
    };
    const sliderX = (fraction) => Math.round(SLIDER.x0 + fraction * (SLIDER.x1 - SLIDER.x0));
    const rulerX = (fraction) => Math.round(RULER.x0 + fraction * (RULER.x1 - RULER.x0));
    /** The changes of the source's code over a capture, each at its ms from `startMs`: what a failure prints. */
    const changes = ({ frames, startMs, endMs }) => {
      const out = [];
      for (const f of frames) if (out.length === 0 || f.value.main !== out.at(-1).code) out.push({ at: Math.round(f.atMs - startMs), code: f.value.main });
      const span = frames.length > 0 ? `${frames.length} grabs from ${Math.round(frames[0].atMs - startMs)} to ${Math.round(frames.at(-1).atMs - startMs)}` : "no grabs";
      return `${out.map((c) => `${c.at}:${c.code}`).join(" ")} (the gesture ends at ${Math.round(endMs - startMs)}; ${span})`;
    };
    /** The new pictures of the source shown from the gesture's start until `untilMs`, in order (the one at rest before it left out). */
    const shownAfter = ({ frames, startMs }, untilMs = Infinity) => {
      let last = frames.filter((f) => f.atMs <= startMs).at(-1)?.value.main ?? null;
      const seen = [];
      for (const f of frames) {
        if (f.atMs <= startMs || f.atMs > untilMs || f.value.main === null || f.value.main === last) continue;
        last = f.value.main;
        seen.push(last);
      }
      return seen;
    };
    /**
     * Runs `gesture` while the picture is captured, until it comes to rest on the playhead's frame:
     * the frames grabbed, when the gesture started and ended, and that frame (`answer`).
     */
    const during = async (p, what, gesture, offset = 0) => {
      const w = await watch(p);
      try {
        const { startMs, endMs } = await gesture();
        const answer = await restsOnThePlayhead(p, what, w, offset);
        return { frames: await w.stop(), startMs, endMs, answer };
      } catch (e) {
        await w.stop();
        throw e;
      }
    };
    /**
     * Whether the capture watched the gesture (no gap between grabs over 250 ms from its start to
     * its end): on two busy cores the capture itself can be starved, and then it cannot tell what
     * the monitor showed meanwhile.
     */
    const watched = ({ frames, startMs, endMs }) => {
      const during = frames.filter((f) => f.atMs >= startMs - 250 && f.atMs <= endMs + 250).map((f) => f.atMs);
      if (during.length < 2 || during[0] > startMs || during.at(-1) < endMs) return false;
      return during.every((at, i) => i === 0 || at - during[i - 1] <= 250);
    };
    /**
     * A movement faster than stills are composed: the pictures follow it, in its direction, each
     * of a moment it passed (at least one before the playhead's own, however busy the machine),
     * and the last is the playhead's frame. How many show while it moves depends on the machine's
     * speed: printed, and asserted (two at least) only on a capture that watched it while the test
     * made no load of its own.
     */
    const follows = (p, name, seen, forward) => {
      const shown = shownAfter(seen);
      const moving = shownAfter(seen, seen.endMs);
      const on = shown.filter((code) => code !== seen.answer);
      const judged = watched(seen);
      console.log(`    ${moving.length} pictures while moving${judged ? "" : " (the capture was starved: not judged)"}`);
      if (judged) assert.ok(on.length >= 1, `${name}: a picture on the way: ${changes(seen)}`);
      if (judged && !seen.busy) assert.ok(moving.length >= 2, `${name}: pictures while moving: ${changes(seen)}`);
      // In the order of the movement (a slider's first step may go a hair the other way).
      const against = (i) => (forward ? shown[i - 1] - shown[i] : shown[i] - shown[i - 1]);
      for (let i = 1; i < shown.length; i++) assert.ok(against(i) <= 0.01 * p.frames, `${name}: pictures in the order of the movement: ${changes(seen)}`);
    };

    for (const c of cases) {
      const p = projects[`${c.length} ${c.layers}`];
      const name = `${c.gesture}, ${c.length} timeline, ${c.layers} layer${c.layers > 1 ? "s" : ""}${c.busy ? ", busy machine" : ""}`;
      if (open !== p) {
        if (!window) {
          window = await openInWindow({ env, projectId: p.id, client: "preview-window" });
          app = window.app;
        } else {
          assert.match(await call("manage_project", { action: "open", id: p.id }), /opened/);
        }
        open = p;
        let shown = null;
        for (let i = 0; i < 60 && shown !== 0; i++) {
          await sleep(1000);
          shown = (await settled(p)).main;
        }
        assert.equal(shown, 0, `the window shows frame 0 of the coded source (${window.stderr().slice(-2000)})`);
        // A click on the timecode focuses the window without selecting a clip.
        await input("mousemove", SLIDER.x1 + 60, SLIDER.y, "click", 1);
        await sleep(500);
      }
      // From rest at a moment of the case's in the first third, paused.
      await input("mousemove", sliderX(0.05 + 0.3 * (c.at ?? 0.1)), SLIDER.y, "click", 1);
      await restsOnThePlayhead(p, `${name}: the start`);
      if (c.busy) load = startLoad();
      try {
        console.log(`  ${name} (load ${loadNow()})`);
        if (c.gesture === "slider drag" || c.gesture === "ruler drag") {
          const forward = (c.to ?? 1) > 0.5;
          const [a, b] = forward ? [0.05, 0.7] : [0.7, 0.05];
          const x = c.gesture === "slider drag" ? sliderX : rulerX;
          const y = c.gesture === "slider drag" ? SLIDER.y : RULER.y;
          // Brisk: 60 moves 50 ms apart; slow: 40 moves 100 ms apart.
          const seen = await during(p, name, () => (c.brisk ? input(...dragArgs(x(a), x(b), y, 60, 50)) : input(...dragArgs(x(a), x(b), y, 40, 100))));
          shoot(c.gesture.replace(" ", "-"));
          follows(p, name, { ...seen, busy: c.busy }, forward);
        } else if (c.gesture === "frame steps") {
          await input("mousemove", rulerX(0.3), RULER.y, "click", 1); // the timeline takes the keys
          const from = await restsOnThePlayhead(p, `${name}: the ruler's click`);
          const seen = await during(p, name, () => input("key", "--delay", 100, ...Array(20).fill("Right")));
          follows(p, name, { ...seen, busy: c.busy }, true);
          assert.equal(seen.answer, from + 20, `${name}: twenty frames on`);
        } else if (c.gesture === "back steps") {
          // Quick Left steps from a paused picture, once the frames behind it may have been
          // composed: each picture is a moment stepped over, and the last the playhead's.
          await input("mousemove", rulerX(0.3), RULER.y, "click", 1);
          const from = await restsOnThePlayhead(p, `${name}: the ruler's click`);
          await sleep(1500);
          const seen = await during(p, name, () => input("key", "--delay", 80, ...Array(11).fill("Left")));
          follows(p, name, { ...seen, busy: c.busy }, false);
          assert.equal(seen.answer, from - 11, `${name}: eleven frames back`);
          const stray = shownAfter(seen).filter((code) => code > from || code < from - 11);
          assert.deepEqual(stray, [], `${name}: only moments stepped over: ${changes(seen)}`);
        } else if (c.gesture === "reversing drag") {
          const there = dragArgs(sliderX(0.05), sliderX(0.7), SLIDER.y, 30, 50).slice(0, -2);
          const back = dragArgs(sliderX(0.7), sliderX(0.35), SLIDER.y, 20, 50).slice(3);
          const seen = await during(p, name, () => input(...there, ...back));
          if (watched(seen)) assert.ok(shownAfter(seen).filter((code) => code !== seen.answer).length >= 1, `${name}: a picture on the way: ${changes(seen)}`);
        } else if (c.gesture === "steps at the ends") {
          await input("mousemove", rulerX(0.3), RULER.y, "click", 1);
          await restsOnThePlayhead(p, `${name}: the ruler's click`);
          await input("key", "--delay", 100, "Home", "Left", "Left");
          assert.equal(await restsOnThePlayhead(p, `${name}: steps back at the start`), 0);
          await input("key", "--delay", 100, "Right", "Right", "Left");
          assert.equal(await restsOnThePlayhead(p, `${name}: steps on from the start`), 1);
          await input("key", "--delay", 100, "End", "Left");
          assert.equal(await restsOnThePlayhead(p, `${name}: a step back from the end`), p.frames - 1);
          // Steps on from the end stay there: the playhead at the duration shows the last frame.
          await input("key", "--delay", 100, "End", "Right", "shift+Right");
          assert.equal(await restsOnThePlayhead(p, `${name}: steps on from the end`, null, -1), p.frames);
        } else if (c.gesture === "end then shrink") {
          // Parked at the end while an agent cuts the timeline shorter: the playhead comes back to
          // the new end (the picture to its last frame, the tools to its frame), and stays there
          // when the cut is undone.
          await input("mousemove", rulerX(0.3), RULER.y, "click", 1);
          await restsOnThePlayhead(p, `${name}: the ruler's click`);
          await input("key", "End");
          assert.equal(await restsOnThePlayhead(p, `${name}: at the end`, null, -1), p.frames);
          const cutTo = p.frames - 60;
          const cut = await call("ripple_delete", { track_id: "v1", start: cutTo, end: p.frames });
          try {
            assert.match(cut, /\\?"ok\\?":\s*true/, `the cut is made: ${cut.slice(0, 300)}`);
            assert.equal(await restsOnThePlayhead(p, `${name}: after the cut`, null, -1), cutTo);
          } finally {
            await call("undo", {});
          }
          assert.equal(await restsOnThePlayhead(p, `${name}: after the undo`), cutTo);
        } else if (c.gesture === "steps then edit" || c.gesture === "drag then edit") {
          if (c.gesture === "steps then edit") {
            await input("mousemove", rulerX(0.3), RULER.y, "click", 1);
            await restsOnThePlayhead(p, `${name}: the ruler's click`);
            await input("key", "--delay", 60, ...Array(6).fill("Right"));
          } else {
            await input(...dragArgs(sliderX(0.1), sliderX(0.4), SLIDER.y, 20, 40));
          }
          // A slip of the source while the window reads its still run on: the picture at rest is
          // the slipped source's.
          const slip = (value) => call("set_clip_properties", { clip_ids: ["main"], source_in: value }).then((text) => assert.match(text, /\\?"ok\\?":\s*true/, `the edit is made: ${text.slice(0, 300)}`));
          await slip(5);
          try {
            await restsOnThePlayhead(p, `${name}: after the slip`, null, 5);
          } finally {
            await slip(0);
          }
          await restsOnThePlayhead(p, `${name}: after the slip back`);
        } else if (c.gesture === "steps with a kill" || c.gesture === "steps then play") {
          await input("mousemove", rulerX(0.3), RULER.y, "click", 1);
          const from = await restsOnThePlayhead(p, `${name}: the ruler's click`);
          if (c.gesture === "steps with a kill") {
            // The window's still run ends from outside while the steps are read on from it.
            const stepping = input("key", "--delay", 100, ...Array(10).fill("Right"));
            await sleep(350);
            let runs = [];
            try {
              runs = execFileSync("pgrep", ["-P", String(app.pid), "-x", "ffmpeg"], { encoding: "utf8" }).split("\n").filter(Boolean);
            } catch {
              // No run open at that moment.
            }
            for (const pid of runs) process.kill(Number(pid), "SIGKILL");
            await stepping;
            assert.equal(await restsOnThePlayhead(p, name), from + 10);
            await input("key", "--delay", 100, ...Array(3).fill("Right"));
            assert.equal(await restsOnThePlayhead(p, `${name}: steps after`), from + 13);
          } else {
            await input("key", "--delay", 40, ...Array(8).fill("Right"), "space");
            await sleep(c.early ? 200 : 1200);
            const seen = await during(p, name, () => input("key", "space"));
            assert.ok(Math.max(...shownAfter(seen)) <= seen.answer, `${name}: no picture after the pause past its frame: ${changes(seen)}`);
          }
        } else if (c.gesture === "pause then seek") {
          // Playing, then Space and a seek through one door `gapMs` later, in one input: the seek
          // wins over the picture the window left at the pause, however soon it comes.
          await input("mousemove", rulerX(0.1), RULER.y, "click", 1); // the timeline takes the keys
          await restsOnThePlayhead(p, `${name}: the ruler's click`);
          await input("key", "space");
          await sleep(c.early ? 400 : 1500);
          const door = c.door ?? "slider";
          const to = 0.6 + 0.3 * (c.to ?? 0.5);
          const act = { Home: ["key", "Home"], End: ["key", "End"], slider: ["mousemove", sliderX(to), SLIDER.y, "click", 1], ruler: ["mousemove", rulerX(to), RULER.y, "click", 1] }[door];
          const wanted = { Home: 0, End: p.frames, slider: to * p.frames, ruler: to * LENGTHS.short * FPS }[door];
          console.log(`    ${door} ${c.gapMs} ms after the pause`);
          const seen = await during(p, name, () => input("key", "space", "sleep", (c.gapMs ?? 20) / 1000, ...act), door === "End" ? -1 : 0);
          const slack = door === "Home" || door === "End" ? 0 : Math.max(10, 0.03 * p.frames);
          assert.ok(Math.abs(seen.answer - wanted) <= slack, `${name}: ${door} ${c.gapMs} ms after the pause is kept: frame ${seen.answer}, wanted ${Math.round(wanted)}; ${changes(seen)}`);
        } else if (c.gesture === "steps then pause") {
          // Playing, three steps of five frames and the pause 20 ms apart: the steps are kept.
          await input("mousemove", rulerX(0.1), RULER.y, "click", 1);
          await restsOnThePlayhead(p, `${name}: the ruler's click`);
          await input("key", "space");
          await sleep(c.early ? 400 : 1500);
          const before = (await playhead()) ?? 0;
          const seen = await during(p, name, () => input("key", "--delay", 20, "shift+Right", "shift+Right", "shift+Right", "space"));
          assert.ok(seen.answer >= before + 15, `${name}: the pause keeps the steps from frame ${before}: ${seen.answer}; ${changes(seen)}`);
        } else if (c.gesture === "back steps then pause") {
          // Playing, fifteen Left steps 50 ms apart and the pause 300 ms after them: each step is
          // a jump back, and the pictures follow the steps back while they come (not a freeze
          // until they end, nor old pictures counted down after); the picture rests on the
          // playhead. Playback goes on from the last step until the pause: the steps' pictures
          // are judged up to a little after the last step, before it has gone on far.
          await input("mousemove", rulerX(0.5), RULER.y, "click", 1);
          await restsOnThePlayhead(p, `${name}: the ruler's click`);
          await input("key", "space");
          await sleep(c.early ? 400 : 1500);
          const seen = await during(p, name, async () => {
            const steps = await input("key", "--delay", 50, ...Array(15).fill("Left"));
            await sleep(300);
            await input("key", "space");
            return steps;
          });
          console.log(`    ${changes(seen)}`);
          follows(p, name, { ...seen, frames: seen.frames.filter((f) => f.atMs <= seen.endMs + 100), busy: c.busy }, false);
        } else if (c.gesture === "play into the end") {
          // Played into the end, the playhead rests on the duration (the last frame shown), and
          // play then starts over from the start.
          await input("mousemove", rulerX(0.1), RULER.y, "click", 1);
          await restsOnThePlayhead(p, `${name}: the ruler's click`);
          await input("key", "--delay", 50, "End", ...Array(8).fill("shift+Left"));
          await restsOnThePlayhead(p, `${name}: forty frames before the end`);
          const seen = await during(p, name, () => input("key", "space"), -1);
          // On a busy machine the clock waits for a late picture (up to the stall gate's two
          // seconds each time), and a wait with the picture one frame behind looks like the rest at
          // the end: a playhead that moves on afterwards was not resting yet.
          let answer = seen.answer;
          for (let i = 0; i < 40 && answer < p.frames; i++) {
            await sleep(3000);
            const now = await playhead();
            if (now === answer) break;
            answer = now;
          }
          if (answer !== seen.answer) answer = await restsOnThePlayhead(p, `${name}: after the clock's waits`, null, -1);
          assert.equal(answer, p.frames, `${name}: the playhead rests on the duration: ${changes(seen)}`);
          await input("key", "space");
          let again = null;
          for (let i = 0; i < 100 && !(again !== null && again > 0 && again < p.frames); i++) {
            await sleep(100);
            again = await playhead();
          }
          await input("key", "space");
          assert.ok(again !== null && again < p.frames, `${name}: play starts over from the start: ${again}`);
          await restsOnThePlayhead(p, `${name}: paused after starting over`);
        } else if (c.gesture === "drag while playing") {
          // A slider drag while playing, brisk or slow, forward or back, then the pause: pictures
          // follow it, and the pause rests on the playhead.
          await input("key", "space");
          await sleep(1000);
          const forward = (c.to ?? 1) > 0.5;
          const [a, b] = forward ? [0.1, 0.8] : [0.8, 0.1];
          const [steps, every] = c.brisk ? [60, 50] : [30, 100];
          const seen = await during(p, name, async () => {
            const moved = await input(...dragArgs(sliderX(a), sliderX(b), SLIDER.y, steps, every));
            await sleep(500);
            await input("key", "space");
            return moved;
          });
          // The run in hand shows its picture before the latest replaces it: a picture of a moment
          // the drag passed comes, however slowly runs start (then after the release, before the
          // release point's); playback then goes on from the release point.
          const near = 0.05 * p.frames;
          const [lo, hi] = [Math.min(a, b) * p.frames - near, Math.max(a, b) * p.frames + near];
          const passed = shownAfter(seen).filter((code) => code >= lo && code <= hi && Math.abs(code - b * p.frames) > near);
          console.log(`    ${shownAfter(seen, seen.endMs).length} pictures while moving, ${passed.length} of moments it passed${watched(seen) ? "" : " (the capture was starved: not judged)"}`);
          if (watched(seen)) assert.ok(passed.length >= 1, `${name}: a picture of a moment the drag passed: ${changes(seen)}`);
        } else if (c.gesture === "click seek") {
          await input("mousemove", sliderX(0.05 + 0.9 * (c.to ?? 0.5)), SLIDER.y, "click", 1);
          await restsOnThePlayhead(p, name);
        } else {
          // Playing, then a seek and the pause at once, a pause, or an edit and the pause 100 ms after.
          await input("key", "space");
          await sleep(c.early ? 150 : 1500);
          const target = 0.55 + 0.2 * (c.to ?? 0.9);
          if (c.gesture === "seek then pause") await input("mousemove", sliderX(target), SLIDER.y, "click", 1);
          // A click on the ruler a second ahead of the playhead as last read: by the time it lands,
          // less ahead of the playing one than a seek the slider makes.
          const nearSeek = c.gesture === "short seek then pause" ? ((await playhead()) ?? 0) + FPS : null;
          if (nearSeek !== null) await input("mousemove", rulerX(nearSeek / FPS / LENGTHS.short), RULER.y, "click", 1);
          const opacity = (value) => call("set_clip_properties", { clip_ids: ["main"], opacity: value }).then((text) => assert.match(text, /\\?"ok\\?":\s*true/, `the edit is made: ${text.slice(0, 300)}`));
          const editing = c.gesture === "edit then pause" ? opacity(0.9) : null;
          if (editing) await sleep(100);
          const seen = await during(p, name, () => input("key", "space"));
          const frame = seen.answer;
          if (c.gesture === "seek then pause") {
            // Kept, not lost to the moment playback was at before it: the playhead may go on from
            // the seek for as long as a busy page takes to see the key (up to two seconds here).
            const wanted = target * p.frames;
            const slack = Math.max(10, 0.03 * p.frames);
            assert.ok(frame >= wanted - slack && frame <= p.frames, `${name}: the pause keeps the seek to about frame ${Math.round(wanted)}: ${frame}; ${changes(seen)}`);
          } else if (nearSeek !== null) {
            assert.ok(frame >= nearSeek - 3 && frame <= p.frames, `${name}: the pause keeps the seek to frame ${nearSeek}: ${frame}; ${changes(seen)}`);
          } else {
            // The picture does not run past the frame the pause lands on, to step back to it.
            assert.ok(Math.max(...shownAfter(seen)) <= frame, `${name}: no picture after the pause past its frame ${frame}: ${changes(seen)}`);
          }
          if (editing) {
            await editing;
            await opacity(1);
          }
        }
      } catch (e) {
        try {
          shoot("failed");
        } catch {
          // The failure is what matters.
        }
        e.message += `\n(seed ${seed}; the window said: ${window.stderr().slice(-1500)})`;
        throw e;
      } finally {
        load?.stop();
        load = null;
      }
    }
  } finally {
    load?.stop();
    app?.kill("SIGTERM");
    await new Promise((r) => setTimeout(r, 1500));
    app?.kill("SIGKILL");
    xvfb.kill("SIGTERM");
    rmSync(root, { recursive: true, force: true });
  }
});
