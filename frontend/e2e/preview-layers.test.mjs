// One video file on three layers at once, each at another place of the file (a clip, a
// picture-in-picture of a later part of it, a copy of that part two frames on): paused and while playing,
// every layer shows its own picture, as the export does; a decoder that fails once costs a
// restart, not the picture; and a part of the file that never decodes is blank while the rest of
// the file plays.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { closeSuite, eventually, waitForWorkspace } from "./lib/ui.mjs";
import { colourDistance, exportFrame, launchGlBrowser, makeVideo, monitorPixels, patch, renderExport, seekMonitor, writeTimeline } from "../../bench/preview/lib.mjs";

const W = 640;
const H = 360;
const TOLERANCE = 12;

let engine;
let browser;
let page;
let socket;
let work;
let exported;
let stderrOnFail = false;
let projectId;

// The file is red for its first six seconds, then blue.
const STEPS = `color=c=black:s=${W}x${H},format=rgb24,geq=r='255*lt(T\\,6)':g=0:b='255*gte(T\\,6)'`;
// Frames of each clip: playback outlasts a few looks at the monitor.
const LENGTH = 180;

function timelineFor(steps) {
  const clip = (id, sourceIn, extra = {}) => ({ id, kind: "video", media_ref: steps, source_in: sourceIn, source_out: sourceIn + LENGTH, timeline_in: 0, timeline_out: LENGTH, ...extra });
  return {
    units: "frames",
    canvas: { width: W, height: H, fps: 30 },
    tracks: [
      { id: "v1", kind: "video", z: 0, clips: [clip("main", 0)] },
      { id: "v2", kind: "video", z: 1, clips: [clip("later", 180, { transform: { position: { x: 0.75, y: 0.25 }, scale: 0.4 } })] },
      { id: "v3", kind: "video", z: 2, clips: [clip("echo", 182, { transform: { position: { x: 0.25, y: 0.75 }, scale: 0.3 } })] },
    ],
  };
}

// The main layer (red), the later part (blue) and a copy of that part two frames on (blue).
const POINTS = [
  [320, 180],
  [480, 90],
  [160, 270],
];

before(async () => {
  engine = await startEngine();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const project = await socket.invoke("project_create", { name: "Layers check", aspect: "16:9" });
  projectId = project.id;
  const mediaDir = path.join(project.path, "media");
  mkdirSync(mediaDir, { recursive: true });
  const steps = makeVideo(mediaDir, "steps.mp4", STEPS, { seconds: 13 });
  const doc = timelineFor(steps);
  writeTimeline(project.path, doc);
  work = mkdtempSync(path.join(os.tmpdir(), "reelkite-preview-layers-"));
  exported = renderExport(doc, work);
  browser = await launchGlBrowser();
  page = await browser.context.newPage();
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${project.id}` });
  await waitForWorkspace(page, project.id);
  await page.locator(".preview-box canvas").waitFor({ timeout: 15_000 });
});

after(async () => {
  await closeSuite({ socket, browser, engine }, stderrOnFail);
  if (work) rmSync(work, { recursive: true, force: true });
});

/** The points where the monitor differs from the export's frame at `t`. */
async function mismatches(t, on) {
  const want = exportFrame(exported, t, W, H);
  const got = await monitorPixels(on, W, H);
  return POINTS.map(([x, y]) => ({ x, y, want: patch(want, W, x, y), got: patch(got, W, x, y) })).filter((p) => colourDistance(p.want, p.got) > TOLERANCE);
}

async function expectLikeExport(t, what, on = page) {
  let last = "";
  await eventually(
    async () => {
      const bad = await mismatches(t, on);
      last = JSON.stringify(bad);
      return bad.length === 0;
    },
    { timeoutMs: 20_000, what },
  ).catch((e) => {
    stderrOnFail = true;
    throw new Error(`${e.message}: ${last}`);
  });
}

test("paused seeks show every layer of the one file", async () => {
  for (const t of [0.5, 4.2, 1.3]) {
    await seekMonitor(page, t);
    await expectLikeExport(t, `the three layers at ${t}s`);
  }
});

test("while playing every layer of the one file shows its picture", async () => {
  await seekMonitor(page, 0.1);
  await expectLikeExport(0.1, "the three layers before play");
  const timecode = page.getByTestId("preview-timecode");
  await page.getByRole("button", { name: "play", exact: true }).click();
  try {
    // Colours hold for the clips' whole length, so any moment of play compares with the export.
    await eventually(async () => parseFloat(await timecode.textContent()) > 0.6, { timeoutMs: 15_000, what: "the playhead to run" });
    await expectLikeExport(1.0, "the three layers while playing");
  } finally {
    await page.getByRole("button", { name: "pause", exact: true }).click().catch(() => undefined);
  }
});

/** The worker's platform decoder, reporting an error (`message`) after a chunk that `breaks` picks. */
const breakingDecoder = (breaks, message) => `{
  const Real = VideoDecoder;
  let broken = false;
  self.VideoDecoder = class extends Real {
    constructor(init) {
      super(init);
      this.onError = init.error;
    }
    decode(chunk) {
      super.decode(chunk);
      const breaks = ${breaks};
      if (breaks(chunk, broken)) {
        broken = true;
        queueMicrotask(() => this.onError(new DOMException(${JSON.stringify(message)}, "EncodingError")));
      }
    }
  };
}
`;

// The decoder reports an error once, on the first sample after half a second that it is given, as
// a damaged sample or a decoder reset would.
const BREAK_ONCE = breakingDecoder("(chunk, broken) => !broken && chunk.timestamp > 500000", "injected");

/**
 * A fresh page of the project whose preview worker runs `prefix` first; resolves to the page's
 * console lines and whether the worker's script was reached.
 */
async function openWithWorkerPrefix(prefix) {
  await page.close();
  page = await browser.context.newPage();
  const seen = { logged: [], patched: false };
  page.on("console", (m) => seen.logged.push(m.text()));
  await page.route(/previewWorker[^/]*\.js/, async (r) => {
    const res = await r.fetch();
    seen.patched = true;
    await r.fulfill({ response: res, body: prefix + (await res.text()) });
  });
  await page.goto(engine.address);
  await waitForWorkspace(page, projectId);
  await page.locator(".preview-box canvas").waitFor({ timeout: 15_000 });
  return seen;
}

test("a decoder error on the way is recovered and every layer shows its picture", async () => {
  const seen = await openWithWorkerPrefix(BREAK_ONCE);
  await seekMonitor(page, 1.5);
  await expectLikeExport(1.5, "the three layers after a decoder error");
  assert.ok(seen.patched, "the worker's script was reached");
  assert.ok(seen.logged.some((l) => l.includes("injected")), "the decoder's error was seen");
});

// The worker's platform decoder fails on the key frame at 4 s of the file whenever it is given it,
// as with a file damaged there: that group of pictures (4 s to 5 s of the file) cannot be shown.
const BREAK_AT_FOUR = breakingDecoder(
  '(chunk) => chunk.type === "key" && chunk.timestamp >= 4000000 && chunk.timestamp < 4100000',
  "injected at 4s",
);

test("a part of the file that never decodes is blank, and the rest of the file still plays", async () => {
  const { logged } = await openWithWorkerPrefix(BREAK_AT_FOUR);
  await seekMonitor(page, 1.3);
  await expectLikeExport(1.3, "the three layers before the damaged part");

  // At 4.2 s the main layer shows the damaged part: it is left out (the black canvas shows
  // through), never a picture of another moment; the layers from later in the file are as exported.
  await seekMonitor(page, 4.2);
  await expectMainBlank(4.2, "the damaged part blank and the other layers as exported");

  // Before and after the damaged part, and while playing through it, every layer shows its own
  // picture again.
  for (const t of [2.0, 5.3, 1.3]) {
    await seekMonitor(page, t);
    await expectLikeExport(t, `the three layers at ${t}s after the damaged part was given up`);
  }
  await seekMonitor(page, 3.3);
  const timecode = page.getByTestId("preview-timecode");
  await page.getByRole("button", { name: "play", exact: true }).click();
  try {
    await eventually(async () => parseFloat(await timecode.textContent()) > 5.4, { timeoutMs: 20_000, what: "playback through the damaged part" });
  } finally {
    await page.getByRole("button", { name: "pause", exact: true }).click().catch(() => undefined);
  }
  const stopped = parseFloat(await timecode.textContent());
  if (stopped >= 5.05 && stopped < 6) await expectLikeExport(stopped, `the three layers after playing through, at ${stopped}s`);
  const notices = logged.filter((l) => l.includes("cannot be decoded here"));
  assert.equal(notices.length, 1, `one notice: ${JSON.stringify(notices)}`);
  assert.match(notices[0], /from 4\.00s to 5\.00s/);
});

// The worker's platform decoder fails on every sample from 4.8 s to 4.9 s of the file, late in the
// group of pictures from 4 s to 5 s. The file holds video alone, its samples one after another, so
// a seek there feeds the end of that group and the start of the next in one read, before the error
// comes back.
const BREAK_LATE = breakingDecoder("(chunk) => chunk.timestamp >= 4800000 && chunk.timestamp < 4900000", "injected late at 4.8s");

/** The main layer black (left out) and the other layers as exported, at `t`. */
async function expectMainBlank(t, what) {
  const want = exportFrame(exported, t, W, H);
  let last = "";
  await eventually(
    async () => {
      const got = await monitorPixels(page, W, H);
      const main = patch(got, W, ...POINTS[0]);
      const others = POINTS.slice(1).map(([x, y]) => colourDistance(patch(want, W, x, y), patch(got, W, x, y)));
      last = JSON.stringify({ main, others });
      return colourDistance(main, [0, 0, 0]) <= TOLERANCE && others.every((d) => d <= TOLERANCE);
    },
    { timeoutMs: 20_000, what },
  ).catch((e) => {
    stderrOnFail = true;
    throw new Error(`${e.message}: ${last}`);
  });
}

/** What the monitor says of its last picture at `t`: "true" when every layer had its own. */
async function drawnComplete(t) {
  const box = page.locator(".preview-box");
  await eventually(async () => (await box.getAttribute("data-drawn-time")) === t.toFixed(4), { what: `a picture drawn at ${t}s` });
  return box.getAttribute("data-drawn-complete");
}

test("a damaged frame late in a group blanks that group alone, not the healthy one after it", async () => {
  const { logged } = await openWithWorkerPrefix(BREAK_LATE);
  await seekMonitor(page, 1.3);
  await expectLikeExport(1.3, "the three layers before the damaged part");
  await seekMonitor(page, 4.85);
  await expectMainBlank(4.85, "the damaged frame's group blank, the other layers as exported");

  // The group after it decodes: every layer as exported, drawn complete.
  for (const t of [5.1, 5.3, 5.6]) {
    await seekMonitor(page, t);
    await expectLikeExport(t, `the three layers at ${t}s, in the group after the damaged one`);
    await eventually(async () => (await drawnComplete(t)) === "true", { what: `the picture at ${t}s reported complete` });
  }
  // Earlier in the damaged group: blank, and a blank layer is not a complete picture, though
  // nothing is loading either.
  await seekMonitor(page, 4.2);
  await expectMainBlank(4.2, "the damaged group blank from its start");
  await page.waitForTimeout(600);
  assert.equal(await drawnComplete(4.2), "false");
  assert.equal(await page.locator(".preview-loading").count(), 0, "no loading hint over a part that cannot be decoded");
  const notices = logged.filter((l) => l.includes("cannot be decoded here"));
  assert.equal(notices.length, 1, `one notice: ${JSON.stringify(notices)}`);
  assert.match(notices[0], /from 4\.00s to 5\.00s/);
});
