// The preview benchmark's project in the real window under Xvfb (WebKitGTK, software GL): opened
// through the window's MCP server, played with the space key, and the program picture's changes
// counted from a screen capture (new pictures per second) with the CPU each thread of the window
// spent meanwhile; then two paused seeks by clicks on the time slider, each timed from the first
// change the click makes to the picture's last change; the pictures shown while paused gestures
// move faster than a still is composed (a 3 s slider drag, a 3 s ruler drag, twenty frame steps
// 100 ms apart) and how long after each the last picture lands; and the first paused seek after
// an edit (two new sources and a title added over MCP), with one more seek after it. Reports;
// asserts nothing. Screenshots go
// to build/ (RK_BENCH_OUT: another folder); RK_MONITOR_REGION and RK_SLIDER move the regions read;
// RK_BENCH_LARGE=1 makes the screen and the window 1920×1080 (a monitor about 800×450),
// RK_BENCH_SCREEN=2400x1350 any size (that one about 1000×560, 2300x1294 about 960×540); the
// slider then moves: RK_SLIDER, and the timeline's ruler: RK_RULER. RK_BENCH_STDERR=1 passes the window's own messages through.
//   node bench/preview/window.mjs   (needs build/bin/reelkite or REELKITE_BIN, Xvfb, xdotool, ffmpeg)
import { execFile, execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { makeLayerSources, makeStill, makeVideo, repoRoot, videoClip, writeTimeline } from "./lib.mjs";
import { startEngine } from "../../frontend/e2e/lib/engine.mjs";
import { openSocket } from "../../frontend/e2e/lib/socket.mjs";
import { openInWindow, startXvfb, windowEnv } from "../../frontend/e2e/lib/window.mjs";
import { cpuDelta, cpuSnapshot, printCpu } from "./cpu.mjs";

const W = 1920;
const H = 1080;
const SCREEN = process.env.RK_BENCH_SCREEN
  ? { w: Number(process.env.RK_BENCH_SCREEN.split("x")[0]), h: Number(process.env.RK_BENCH_SCREEN.split("x")[1]) }
  : process.env.RK_BENCH_LARGE
    ? { w: 1920, h: 1080 }
    : { w: 1400, h: 900 };
const FILL_SCREEN = !!(process.env.RK_BENCH_SCREEN || process.env.RK_BENCH_LARGE);
const PLAY_SECONDS = 6;
// RK_BENCH_OUT: where the screenshots go (another build folder).
const out = (name) => path.join(process.env.RK_BENCH_OUT ?? path.join(repoRoot, "build"), name);

const grab = (display, file) => execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "x11grab", "-video_size", `${SCREEN.w}x${SCREEN.h}`, "-i", display, "-frames:v", "1", file]);

const grabArgs = (display, region, seconds) => ["-v", "error", "-f", "x11grab", "-framerate", "30", "-video_size", `${region.w}x${region.h}`, "-i", `${display}+${region.x},${region.y}`, "-t", String(seconds), "-f", "framemd5", "-"];
const hashesOf = (text) => text.split("\n").filter((l) => l && !l.startsWith("#")).map((l) => l.split(",").pop().trim());

/** Frame hashes of a region over `seconds` of 30 fps capture. */
function captureHashes(display, region, seconds) {
  return hashesOf(execFileSync("ffmpeg", grabArgs(display, region, seconds), { encoding: "utf8", maxBuffer: 16 * 1024 * 1024 }));
}

/** The same, while the caller goes on. */
function captureHashesLater(display, region, seconds) {
  return new Promise((resolve, reject) =>
    execFile("ffmpeg", grabArgs(display, region, seconds), { encoding: "utf8", maxBuffer: 16 * 1024 * 1024 }, (e, text) => (e ? reject(e) : resolve(hashesOf(text)))),
  );
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * The pictures a paused gesture shows: `gesture` (xdotool's arguments, `seconds` long) runs while
 * the picture is captured; the changes of the picture while it moves, and when its last change
 * comes after the release.
 */
async function gesturePictures(display, region, seconds, gesture, xdo) {
  const LEAD = 0.7;
  const AFTER = 4;
  const capture = captureHashesLater(display, region, LEAD + seconds + AFTER);
  await sleep(LEAD * 1000);
  xdo(...gesture);
  const hashes = await capture;
  const released = Math.round((LEAD + seconds) * 30);
  let during = 0;
  let last = -1;
  for (let i = 1; i < hashes.length; i++)
    if (hashes[i] !== hashes[i - 1]) {
      if (i <= released) during++;
      last = i;
    }
  const landed = last > released ? `${Math.round(((last - released) * 1000) / 30)} ms after the release` : "by the release";
  return `${during} pictures while moving, the last ${landed}`;
}

/** xdotool's arguments for a press at `from`, moves in `steps` to `to` every `everyMs`, a release. */
function dragArgs(from, to, y, steps, everyMs) {
  const args = ["mousemove", String(from), String(y), "mousedown", "1"];
  for (let i = 1; i <= steps; i++) args.push("sleep", String(everyMs / 1000), "mousemove", String(Math.round(from + ((to - from) * i) / steps)), String(y));
  return [...args, "mouseup", "1"];
}

/** A paused seek by a click at `x` on the slider: from the first change it makes to the picture's last change. */
async function pausedSeek(display, seekRegion, x, y, xdo) {
  const capture = captureHashesLater(display, seekRegion, 5);
  await sleep(700);
  xdo("mousemove", String(Math.round(x)), String(y), "click", "1");
  const hashes = await capture;
  let first = -1;
  let last = -1;
  for (let i = 1; i < hashes.length; i++)
    if (hashes[i] !== hashes[i - 1]) {
      if (first < 0) first = i;
      last = i;
    }
  return first < 0 ? "no change seen" : `${Math.round(((last - first) * 1000) / 30)} ms`;
}

/** Distinct pictures in a region over `seconds` of 30 fps capture. */
function countChanges(display, region, seconds) {
  const hashes = captureHashes(display, region, seconds);
  let changes = 0;
  for (let i = 1; i < hashes.length; i++) if (hashes[i] !== hashes[i - 1]) changes++;
  return { changes, captured: hashes.length };
}

const engine = await startEngine();
const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
const project = await socket.invoke("project_create", { name: "Preview window bench", aspect: "16:9" });
const dir = path.join(project.path, "media");
mkdirSync(dir, { recursive: true });
const { bg, pip, bars } = makeLayerSources(dir, W, H);
const still = makeStill(dir, "orange.png", `color=c=0xFF8000:s=${W}x${H}`);
writeTimeline(project.path, {
  units: "frames",
  canvas: { width: W, height: H, fps: 30 },
  tracks: [
    { id: "v1", kind: "video", z: 0, clips: [videoClip("bg", bg, 0, 300), { id: "still", kind: "image", media_ref: still, timeline_in: 300, timeline_out: 360 }] },
    { id: "v2", kind: "video", z: 1, clips: [videoClip("pip", pip, 0, 300, { transform: { position: { x: 0.72, y: 0.3 }, scale: 0.4 } })] },
    { id: "v3", kind: "video", z: 2, clips: [videoClip("bars", bars, 0, 300, { transform: { position: { x: 0.28, y: 0.7 }, scale: 0.35 }, opacity: 0.85 })] },
    { id: "t1", kind: "text", z: 3, clips: [{ id: "cap", kind: "text", text: "Benchmark caption\nsecond line", timeline_in: 0, timeline_out: 360, style: { size: 72, color: "#ffffff" } }] },
  ],
});
socket.close();
await engine.stop({ keepData: true });

const { xvfb, display } = await startXvfb(`${SCREEN.w}x${SCREEN.h}`);
const env = windowEnv(display, engine.root);
const xdo = (...args) => execFileSync("xdotool", args, { env });
let app;
try {
  const window = await openInWindow({ env, projectId: project.id, client: "preview-window-bench", echoStderr: !!process.env.RK_BENCH_STDERR });
  app = window.app;
  await new Promise((r) => setTimeout(r, Number(process.env.RK_BENCH_OPEN_MS ?? 12_000)));
  if (FILL_SCREEN) {
    xdo("search", "--name", "ReelKite", "windowsize", "%@", String(SCREEN.w), String(SCREEN.h));
    await new Promise((r) => setTimeout(r, 3000));
  }
  grab(display, out("preview-window-opened.png"));
  // The program picture of the default layout (no overlap with the timeline's moving playhead),
  // and its time slider's track (x from its start to its end, y).
  const region = JSON.parse(process.env.RK_MONITOR_REGION ?? '{"x":285,"y":125,"w":490,"h":270}');
  const slider = JSON.parse(process.env.RK_SLIDER ?? '{"x0":318,"x1":562,"y":469}');

  // Playback: focus the window (the first click only focuses it without a window manager), then space.
  xdo("mousemove", String(region.x + region.w / 2), String(region.y + region.h / 2), "click", "1");
  await new Promise((r) => setTimeout(r, 500));
  xdo("key", "space");
  await new Promise((r) => setTimeout(r, 1000));
  const cpu0 = cpuSnapshot(app.pid);
  const play = countChanges(display, region, PLAY_SECONDS);
  const cpu = cpuDelta(cpu0, cpuSnapshot(app.pid));
  grab(display, out("preview-window-playing.png"));
  xdo("key", "space");
  console.log(`window (WebKitGTK under Xvfb, software GL), 1080p, 3 video layers + caption:`);
  console.log(`  playback: ${(play.changes / PLAY_SECONDS).toFixed(1)} new pictures per second in the monitor (${play.changes} changes in ${play.captured} captured frames)`);
  printCpu(cpu, PLAY_SECONDS, play.changes);
  await new Promise((r) => setTimeout(r, 3000));
  grab(display, out("preview-window-paused.png"));

  // A paused seek by a click on the time slider into the middle of a group of pictures: from the
  // first change the click makes (the slider and the timecode move at once) to the last change of
  // the picture (its whole drawing), captured at 30 fps from a region holding both.
  const seekRegion = { x: region.x, y: region.y, w: region.w, h: slider.y + 12 - region.y };
  const sliderAt = (sec) => slider.x0 + (sec / 12) * (slider.x1 - slider.x0);
  const seeks = [];
  for (const at of [0.55, 0.3]) {
    seeks.push(await pausedSeek(display, seekRegion, slider.x0 + at * (slider.x1 - slider.x0), slider.y, xdo));
    await sleep(1500);
  }
  console.log(`  paused seek, click on the slider to the last change of the picture: ${seeks.join(", ")}`);
  grab(display, out("preview-window-seeked.png"));

  // Paused gestures: the monitor's slider and the timeline's ruler dragged for 3 s (a move every
  // 50 ms), and twenty frame steps 100 ms apart (the ruler's click gives the timeline the keys).
  const ruler = JSON.parse(process.env.RK_RULER ?? '{"x0":263,"x1":741,"y":532}');
  const rulerAt = (sec) => Math.round(ruler.x0 + (sec / 12) * (ruler.x1 - ruler.x0));
  console.log(`  paused slider drag, 3 s: ${await gesturePictures(display, region, 3, dragArgs(Math.round(sliderAt(3)), Math.round(sliderAt(10)), slider.y, 60, 50), xdo)}`);
  await sleep(1500);
  console.log(`  paused ruler drag, 3 s: ${await gesturePictures(display, region, 3, dragArgs(rulerAt(9), rulerAt(2), ruler.y, 60, 50), xdo)}`);
  await sleep(1500);
  xdo("mousemove", String(rulerAt(4)), String(ruler.y), "click", "1");
  await sleep(2000);
  const steps = ["key", "--delay", "100", ...Array(20).fill("Right")];
  console.log(`  twenty frame steps 100 ms apart: ${await gesturePictures(display, region, 2, steps, xdo)}`);
  grab(display, out("preview-window-stepped.png"));
  await sleep(1500);

  // The first paused seek after an edit: two sources the engine has not seen and a title, added
  // over MCP as an agent would, then a click on the slider at 2.5 s, where both new sources, the
  // background and the title show.
  const call = async (name, args) => JSON.parse(JSON.parse((await window.call({ jsonrpc: "2.0", id: 9, method: "tools/call", params: { name, arguments: args } })).text).result.content[0].text);
  const added = [makeVideo(dir, "new1.mp4", `testsrc=s=${W}x${H}`, { seconds: 12 }), makeVideo(dir, "new2.mp4", `smptebars=s=${W}x${H}`, { seconds: 12 })];
  const refs = [];
  for (const file of added) refs.push((await call("import_media", { source: { path: file } })).media_ref);
  const edited = await call("add_clips", {
    entries: [
      { media_ref: refs[0], track_id: "v2", timeline_in: 0, duration: 150, transform: { position: { x: 0.25, y: 0.25 }, scale: 0.3 } },
      { media_ref: refs[1], track_id: "v3", timeline_in: 60, duration: 240, transform: { position: { x: 0.75, y: 0.75 }, scale: 0.3 } },
    ],
  });
  const titled = await call("add_text_clips", { entries: [{ content: "A title", timeline_in: 0, duration: 300 }] });
  if (!edited.ok || !titled.ok) throw new Error(`the edit was refused: ${JSON.stringify(edited)} ${JSON.stringify(titled)}`);
  await sleep(3000);
  // Clear of the slider's knob: the frame steps left the playhead at 4.67 s, and a click on the
  // knob (at 5 s it is) does not seek.
  const afterEdit = await pausedSeek(display, seekRegion, sliderAt(2.5), slider.y, xdo);
  await sleep(1500);
  const next = await pausedSeek(display, seekRegion, sliderAt(8), slider.y, xdo);
  console.log(`  first paused seek after an edit (2 new sources and a title): ${afterEdit}; the next one: ${next}`);
  grab(display, out("preview-window-edited.png"));
  console.log(`  screenshots: ${out("preview-window-*.png")}`);
} finally {
  app?.kill("SIGTERM");
  await new Promise((r) => setTimeout(r, 1500));
  app?.kill("SIGKILL");
  xvfb.kill("SIGTERM");
}
