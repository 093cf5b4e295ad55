// The preview benchmark's project in the real window under Xvfb (WebKitGTK, software GL): three
// 1080p video layers and a caption, opened through the window's MCP server. The background carries
// its frame number as a bar code along its top, read off the screen (30 grabs a second, each
// stamped with its moment), so each figure is the time until the monitor shows the very frame asked
// for:
//   - playback: new pictures per second while playing, and the CPU each thread of the window spent;
//   - paused seeks: a click on the time slider, from rest, until the picture is the playhead's;
//   - frame steps: one Right key from rest until the next frame shows;
//   - quick frame steps (twenty, 100 ms apart) and a paused slider scrub (3 s): new pictures each
//     second while moving, and the longest wait between two;
//   - the same backward: one Left key from rest after a seek until the frame before shows, twenty
//     quick Left steps, a paused slider scrub back; and while playing, fifteen Left steps 50 ms
//     apart and a slider drag back (1.5 s): new pictures each second while moving;
//   - the first paused seek after an edit (two new sources and a title added over MCP), and the next.
// With RK_BENCH_BASELINE=<another reelkite> the same is measured on that build first, in the same
// run, and each figure is printed beside it with their ratio. Reports; asserts nothing. The
// machine's load is printed with each build's figures: the machine is shared.
// Screenshots go to build/ (RK_BENCH_OUT: another folder); RK_BENCH_STDERR=1 passes the window's
// own messages through.
//   node bench/preview/window.mjs   (needs build/bin/reelkite or REELKITE_BIN, Xvfb, xdotool, ffmpeg)
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { makeStill, makeVideo, repoRoot, videoClip, writeTimeline } from "./lib.mjs";
import { startEngine } from "../../frontend/e2e/lib/engine.mjs";
import { reelkiteBinary } from "../../frontend/e2e/lib/paths.mjs";
import { openSocket } from "../../frontend/e2e/lib/socket.mjs";
import { openInWindow, startXvfb, windowEnv } from "../../frontend/e2e/lib/window.mjs";
import { dragArgs, loadNow, makeCodedVideo, readCode, startCapture, xdo } from "../../frontend/e2e/lib/screen.mjs";
import { cpuDelta, cpuSnapshot, printCpu } from "./cpu.mjs";

const W = 1920;
const H = 1080;
const SECONDS = 12;
const BITS = 9;
const SCREEN = { w: 1400, h: 900 };
const PLAY_SECONDS = 6;
// The monitor's picture in the default layout of a 1400×900 window, its time slider's track and
// the timeline ruler's span of the 12 s timeline; the code band is the picture's top 9 %.
const BOX = { x: 274, y: 115, w: 517, h: 291 };
const SLIDER = { x0: 322, x1: 555, y: 469 };
const RULER = { x0: 263, x1: 741, y: 532 };
const CODE_ROW = { x: BOX.x, y: BOX.y + Math.round(BOX.h * 0.045), w: BOX.w, h: 1 };
const out = (name) => path.join(process.env.RK_BENCH_OUT ?? path.join(repoRoot, "build"), name);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sliderAt = (sec) => Math.round(SLIDER.x0 + (sec / SECONDS) * (SLIDER.x1 - SLIDER.x0));
const rulerAt = (sec) => Math.round(RULER.x0 + (sec / SECONDS) * (RULER.x1 - RULER.x0));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** The project: its media made once, each build opening a copy of its own (the edit changes it). */
async function makeProjects(count) {
  const engine = await startEngine();
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const made = [];
  let media = null;
  for (let i = 0; i < count; i++) {
    const project = await socket.invoke("project_create", { name: `Preview window bench ${i + 1}`, aspect: "16:9" });
    const dir = path.join(project.path, "media");
    mkdirSync(dir, { recursive: true });
    if (!media) {
      media = {
        bg: makeCodedVideo(path.join(dir, "bg.mp4"), { seconds: SECONDS, w: W, h: H, bits: BITS, under: "testsrc2" }),
        pip: makeVideo(dir, "pip.mp4", "testsrc=s=960x540", { seconds: SECONDS }),
        bars: makeVideo(dir, "bars.mp4", "smptehdbars=s=1280x720", { seconds: SECONDS }),
        still: makeStill(dir, "orange.png", `color=c=0xFF8000:s=${W}x${H}`),
        added: [makeVideo(dir, "new1.mp4", `testsrc=s=${W}x${H}`, { seconds: SECONDS }), makeVideo(dir, "new2.mp4", `smptebars=s=${W}x${H}`, { seconds: SECONDS })],
      };
    }
    const own = (file) => {
      const to = path.join(dir, path.basename(file));
      if (to !== file) copyFileSync(file, to);
      return to;
    };
    const bg = own(media.bg);
    writeTimeline(project.path, {
      units: "frames",
      canvas: { width: W, height: H, fps: 30 },
      tracks: [
        { id: "v1", kind: "video", z: 0, clips: [videoClip("bg", bg, 0, 300), { id: "still", kind: "image", media_ref: own(media.still), timeline_in: 300, timeline_out: 360 }] },
        { id: "v2", kind: "video", z: 1, clips: [videoClip("pip", own(media.pip), 0, 300, { transform: { position: { x: 0.72, y: 0.45 }, scale: 0.4 } })] },
        { id: "v3", kind: "video", z: 2, clips: [videoClip("bars", own(media.bars), 0, 300, { transform: { position: { x: 0.28, y: 0.7 }, scale: 0.35 }, opacity: 0.85 })] },
        { id: "t1", kind: "text", z: 3, clips: [{ id: "cap", kind: "text", text: "Benchmark caption\nsecond line", timeline_in: 0, timeline_out: 360, style: { size: 72, color: "#ffffff" } }] },
      ],
    });
    made.push({ id: project.id, added: media.added.map(own) });
  }
  socket.close();
  await engine.stop({ keepData: true });
  return { root: engine.root, projects: made };
}

/** The background's frame the monitor shows, read along the code band. */
const codeOf = (row) => readCode(row, 0, CODE_ROW.w, BITS);

/**
 * Runs `gesture` while the code band is captured, `lead` ms after the capture starts; then waits
 * `after` ms, or, given `shows` (the frame to wait for, or a function answering it), until the
 * picture shows it (ten seconds at most). The frames grabbed, and when the gesture started and ended.
 */
async function during(display, gesture, { lead = 400, after = 0, shows = null } = {}) {
  const frames = [];
  const capture = startCapture(display, CODE_ROW, (row) => {
    const code = codeOf(row);
    frames.push(code);
    return code;
  });
  await capture.started;
  await sleep(lead);
  const { startMs, endMs } = await gesture();
  if (shows !== null) {
    const wanted = typeof shows === "function" ? await shows() : shows;
    for (let waited = 0; waited < 10_000 && frames.at(-1) !== wanted; waited += 50) await sleep(50);
    await sleep(200);
  }
  await sleep(after);
  return { frames: await capture.stop(), startMs, endMs };
}

/** From `startMs` until the first grab of frame `code`; NaN when it never showed. */
function shownAfter({ frames, startMs }, code) {
  const shown = frames.find((f) => f.atMs >= startMs && f.value === code);
  return shown ? shown.atMs - startMs : NaN;
}

/** New pictures while the gesture moved: how many a second, and the longest wait between two. */
function picturesWhileMoving({ frames, startMs, endMs }) {
  let last = null;
  let lastAt = startMs;
  let count = 0;
  let longest = 0;
  for (const f of frames) {
    if (f.atMs < startMs || f.value === null) {
      if (f.value !== null) last = f.value;
      continue;
    }
    if (f.atMs > endMs) break;
    if (f.value !== last) {
      longest = Math.max(longest, f.atMs - lastAt);
      lastAt = f.atMs;
      last = f.value;
      count++;
    }
  }
  longest = Math.max(longest, endMs - lastAt);
  const seconds = (endMs - startMs) / 1000;
  return { perSecond: count / seconds, longest };
}

async function measure(binary, project, root, label) {
  const figures = { label, load: [loadNow()] };
  const { xvfb, display } = await startXvfb(`${SCREEN.w}x${SCREEN.h}`);
  const env = windowEnv(display, root);
  const input = (...args) => () => xdo(env, ...args);
  let app;
  try {
    const window = await openInWindow({ env, projectId: project.id, client: "preview-window-bench", echoStderr: !!process.env.RK_BENCH_STDERR, binary });
    app = window.app;
    await sleep(Number(process.env.RK_BENCH_OPEN_MS ?? 12_000));
    const shot = (name) => execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "x11grab", "-video_size", `${SCREEN.w}x${SCREEN.h}`, "-i", display, "-frames:v", "1", out(`preview-window-${label}-${name}.png`)]);
    shot("opened");

    // Playback: focus the window (the first click only focuses it without a window manager), then space.
    await xdo(env, "mousemove", BOX.x + BOX.w / 2, BOX.y + BOX.h / 2, "click", 1);
    await sleep(500);
    await xdo(env, "key", "space");
    await sleep(1000);
    const cpu0 = cpuSnapshot(app.pid);
    const played = await during(display, async () => {
      const startMs = Date.now();
      await sleep(PLAY_SECONDS * 1000);
      return { startMs, endMs: Date.now() };
    }, { lead: 0, after: 0 });
    figures.cpu = cpuDelta(cpu0, cpuSnapshot(app.pid));
    figures.playback = picturesWhileMoving(played).perSecond;
    await xdo(env, "key", "space");
    await sleep(3000);

    // Paused seeks by clicks on the slider, each from rest, at moments inside groups of pictures,
    // each until the picture is the playhead's frame.
    const call = async (name, args) => JSON.parse(JSON.parse((await window.call({ jsonrpc: "2.0", id: 9, method: "tools/call", params: { name, arguments: args } })).text).result.content[0].text);
    const playhead = async () => (await call("get_timeline", {})).current_frame;
    // The playhead once the page has told the engine it moved from `before` (five seconds at most).
    const movedFrom = async (before) => {
      for (let i = 0; i < 100; i++) {
        const now = await playhead();
        if (now !== before) return now;
        await sleep(50);
      }
      return before;
    };
    const seek = async (sec) => {
      const before = await playhead();
      let target = null;
      const seen = await during(display, input("mousemove", sliderAt(sec), SLIDER.y, "click", 1), { shows: async () => (target = await movedFrom(before)) });
      return shownAfter(seen, target);
    };
    figures.seeks = [];
    for (const sec of [6.5, 2.3, 9.4, 4.1, 7.7]) {
      figures.seeks.push(await seek(sec));
      await sleep(500);
    }
    // Frame steps from rest (the ruler's click gives the timeline the keys).
    await xdo(env, "mousemove", rulerAt(3), RULER.y, "click", 1);
    await sleep(2500);
    figures.steps = [];
    for (let i = 0; i < 5; i++) {
      const from = await playhead();
      figures.steps.push(shownAfter(await during(display, input("key", "Right"), { shows: from + 1 }), from + 1));
      await sleep(300);
    }
    figures.quickSteps = picturesWhileMoving(await during(display, input("key", "--delay", 100, ...Array(20).fill("Right")), { after: 1000 }));
    figures.scrub = picturesWhileMoving(await during(display, input(...dragArgs(sliderAt(2), sliderAt(9), SLIDER.y, 60, 50)), { after: 1000 }));
    shot("scrubbed");
    await sleep(1000);

    // Backward: Left steps from rest after a seek (the ruler's click), quick ones, a scrub back.
    await xdo(env, "mousemove", rulerAt(7), RULER.y, "click", 1);
    await sleep(2500);
    figures.backSteps = [];
    for (let i = 0; i < 5; i++) {
      const from = await playhead();
      figures.backSteps.push(shownAfter(await during(display, input("key", "Left"), { shows: from - 1 }), from - 1));
      await sleep(300);
    }
    figures.quickBackSteps = picturesWhileMoving(await during(display, input("key", "--delay", 100, ...Array(20).fill("Left")), { after: 1000 }));
    figures.backScrub = picturesWhileMoving(await during(display, input(...dragArgs(sliderAt(9), sliderAt(2), SLIDER.y, 60, 50)), { after: 1000 }));
    // Playing: fifteen Left steps 50 ms apart, then a slider drag back, each paused after.
    await xdo(env, "mousemove", rulerAt(6), RULER.y, "click", 1);
    await sleep(1500);
    await xdo(env, "key", "space");
    await sleep(1500);
    figures.playingBackSteps = picturesWhileMoving(await during(display, input("key", "--delay", 50, ...Array(15).fill("Left")), { lead: 200 }));
    await xdo(env, "key", "space");
    await sleep(1500);
    await xdo(env, "key", "space");
    await sleep(1500);
    figures.playingBackDrag = picturesWhileMoving(await during(display, input(...dragArgs(sliderAt(10), sliderAt(3), SLIDER.y, 30, 50)), { lead: 200 }));
    await xdo(env, "key", "space");
    await sleep(1500);
    figures.load.push(loadNow());

    // The first paused seek after an edit: two sources the engine has not seen and a title, added
    // over MCP as an agent would, then a click on the slider where both show; then one more seek.
    const refs = [];
    for (const file of project.added) refs.push((await call("import_media", { source: { path: file } })).media_ref);
    const edited = await call("add_clips", {
      entries: [
        { media_ref: refs[0], track_id: "v2", timeline_in: 0, duration: 150 },
        { media_ref: refs[1], track_id: "v3", timeline_in: 60, duration: 240 },
      ],
    });
    const titled = await call("add_text_clips", { entries: [{ content: "A title", timeline_in: 0, duration: 300 }] });
    if (!edited.ok || !titled.ok) throw new Error(`the edit was refused: ${JSON.stringify(edited)} ${JSON.stringify(titled)}`);
    // Made small and placed below the code band, as insets.
    const added = (edited.created ?? edited.facts?.created ?? []).filter((c) => c.kind === "video").map((c) => c.clip_id);
    for (const [i, id] of added.entries()) {
      const placed = await call("set_clip_properties", { clip_ids: [id], transform: { position: { x: i === 0 ? 0.25 : 0.75, y: i === 0 ? 0.3 : 0.75 }, scale: 0.3 } });
      if (!placed.ok) throw new Error(`the inset was not placed: ${JSON.stringify(placed)}`);
    }
    if (added.length !== 2) throw new Error(`two clips were to be added: ${JSON.stringify(edited)}`);
    await sleep(3000);
    figures.afterEdit = await seek(2.5);
    await sleep(500);
    figures.nextSeek = await seek(8);
    shot("edited");
    figures.load.push(loadNow());
  } finally {
    app?.kill("SIGTERM");
    await sleep(1500);
    app?.kill("SIGKILL");
    xvfb.kill("SIGTERM");
  }
  return figures;
}

const builds = [...(process.env.RK_BENCH_BASELINE ? [{ label: "baseline", binary: path.resolve(process.env.RK_BENCH_BASELINE) }] : []), { label: "this-build", binary: reelkiteBinary() }];
const { root, projects } = await makeProjects(builds.length);
const results = [];
for (const [i, b] of builds.entries()) results.push(await measure(b.binary, projects[i], root, b.label));

const ms = (x) => (Number.isFinite(x) ? `${Math.round(x)} ms` : "none");
const rows = [
  ["playback, new pictures a second", (f) => f.playback, (x) => x.toFixed(1)],
  ["paused seek, median (of 5)", (f) => median(f.seeks), ms],
  ["paused seek, slowest", (f) => Math.max(...f.seeks), ms],
  ["frame step, median (of 5)", (f) => median(f.steps), ms],
  ["frame step, slowest", (f) => Math.max(...f.steps), ms],
  ["20 quick frame steps, new pictures a second", (f) => f.quickSteps.perSecond, (x) => x.toFixed(1)],
  ["20 quick frame steps, longest wait", (f) => f.quickSteps.longest, ms],
  ["3 s paused scrub, new pictures a second", (f) => f.scrub.perSecond, (x) => x.toFixed(1)],
  ["3 s paused scrub, longest wait", (f) => f.scrub.longest, ms],
  ["frame step back after a seek, median (of 5)", (f) => median(f.backSteps), ms],
  ["frame step back after a seek, slowest", (f) => Math.max(...f.backSteps), ms],
  ["20 quick Left steps, new pictures a second", (f) => f.quickBackSteps.perSecond, (x) => x.toFixed(1)],
  ["20 quick Left steps, longest wait", (f) => f.quickBackSteps.longest, ms],
  ["3 s paused scrub back, new pictures a second", (f) => f.backScrub.perSecond, (x) => x.toFixed(1)],
  ["3 s paused scrub back, longest wait", (f) => f.backScrub.longest, ms],
  ["15 Left steps playing, new pictures a second", (f) => f.playingBackSteps.perSecond, (x) => x.toFixed(1)],
  ["15 Left steps playing, longest wait", (f) => f.playingBackSteps.longest, ms],
  ["1.5 s drag back playing, new pictures a second", (f) => f.playingBackDrag.perSecond, (x) => x.toFixed(1)],
  ["1.5 s drag back playing, longest wait", (f) => f.playingBackDrag.longest, ms],
  ["first paused seek after an edit", (f) => f.afterEdit, ms],
  ["the next paused seek", (f) => f.nextSeek, ms],
];
console.log(`window (WebKitGTK under Xvfb, software GL), 1080p, 3 video layers + caption, ${os.cpus().length} cores`);
console.log(`  ${"".padEnd(46)}${results.map((r) => r.label.padStart(14)).join("")}${results.length > 1 ? "   ratio" : ""}`);
for (const [name, get, show] of rows) {
  const values = results.map(get);
  const ratio = values.length > 1 && values[0] > 0 ? `   ${(values.at(-1) / values[0]).toFixed(2)}` : "";
  console.log(`  ${name.padEnd(46)}${values.map((v) => show(v).padStart(14)).join("")}${ratio}`);
}
for (const r of results) {
  console.log(`  ${r.label}: load ${r.load.join(" → ")}; seeks ${r.seeks.map(ms).join(", ")}; steps ${r.steps.map(ms).join(", ")}; back steps ${r.backSteps.map(ms).join(", ")}`);
  printCpu(r.cpu, PLAY_SECONDS, Math.round(r.playback * PLAY_SECONDS));
}
console.log(`  screenshots: ${out("preview-window-*.png")}`);
