// The live preview in headless Chromium against the export: a timeline made from lavfi media
// (solid colours, a cross-fade, a keyframed zoom, a chroma key, a caption, a tone, a source that
// declares BT.709 colours) is opened in
// the editor, and the program monitor's colours at chosen times match the export's frames at the
// same times. Playback moves the playhead and lights the master meter, and goes on unchanged while
// panes are hidden and shown.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { chooseMenu, closeSuite, eventually, waitForWorkspace } from "./lib/ui.mjs";
import { seeded } from "./lib/seeded.mjs";
import {
  colourDistance,
  exportFrame,
  launchGlBrowser,
  makeStill,
  makeTone,
  makeVideo,
  monitorPixels,
  patch,
  renderExport,
  seekMonitor,
  writeTimeline,
} from "../../bench/preview/lib.mjs";

const W = 640;
const H = 360;
const TOLERANCE = 12; // per channel, 0..255: codec, scaling and YUV round trips

let engine;
let browser;
let page;
let socket;
let work;
let exported;
let stderrOnFail = false;

function timelineFor(media) {
  return {
    units: "frames",
    canvas: { width: W, height: H, fps: 30 },
    tracks: [
      {
        id: "v1",
        kind: "video",
        z: 0,
        clips: [
          { id: "red", kind: "video", media_ref: media.red, source_in: 0, source_out: 60, timeline_in: 0, timeline_out: 60 },
          { id: "blue", kind: "video", media_ref: media.blue, source_in: 0, source_out: 60, timeline_in: 60, timeline_out: 120, transition_in: { kind: "crossfade", duration: 12 } },
          { id: "under", kind: "video", media_ref: media.red, source_in: 0, source_out: 60, timeline_in: 180, timeline_out: 240 },
          { id: "behind", kind: "video", media_ref: media.blue, source_in: 0, source_out: 60, timeline_in: 240, timeline_out: 300 },
          { id: "tagged", kind: "video", media_ref: media.tagged, source_in: 0, source_out: 60, timeline_in: 300, timeline_out: 360 },
        ],
      },
      {
        id: "v2",
        kind: "video",
        z: 1,
        clips: [
          { id: "zoom", kind: "image", media_ref: media.yellow, timeline_in: 120, timeline_out: 180, transform: { position: { x: 0.5, y: 0.5 }, scale: [{ t: 0, v: 0.5 }, { t: 60, v: 1 }] } },
          { id: "keyed", kind: "video", media_ref: media.screen, source_in: 0, source_out: 60, timeline_in: 180, timeline_out: 240, effects: [{ type: "chroma", params: { similarity: 0.3, blend: 0.1, color: "#00FF00" } }] },
        ],
      },
      {
        id: "t1",
        kind: "text",
        z: 2,
        clips: [{ id: "title", kind: "text", text: "PREVIEW", timeline_in: 240, timeline_out: 300, style: { size: 80, color: "#ffffff", bold: true } }],
      },
      {
        id: "a1",
        kind: "audio",
        clips: [{ id: "tone", kind: "audio", media_ref: media.tone, source_in: 0, source_out: 300, timeline_in: 0, timeline_out: 300 }],
      },
    ],
  };
}

before(async () => {
  engine = await startEngine();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const project = await socket.invoke("project_create", { name: "Preview check", aspect: "16:9" });
  const mediaDir = path.join(project.path, "media");
  mkdirSync(mediaDir, { recursive: true });
  const media = {
    red: makeVideo(mediaDir, "red.mp4", `color=c=red:s=${W}x${H}`),
    blue: makeVideo(mediaDir, "blue.mp4", `color=c=blue:s=${W}x${H}`),
    yellow: makeStill(mediaDir, "yellow.png", `color=c=yellow:s=${W}x${H}`),
    screen: makeVideo(mediaDir, "screen.mp4", `color=c=0x00FF00:s=${W}x${H},drawbox=x=220:y=130:w=200:h=100:c=magenta:t=fill`),
    tone: makeTone(mediaDir, "tone.wav"),
    tagged: makeVideo(mediaDir, "tagged.mp4", `color=c=0xFF8000:s=${W}x${H},drawbox=x=0:y=0:w=320:h=360:c=0x00C0FF:t=fill`, { bt709: true }),
  };
  const doc = timelineFor(media);
  writeTimeline(project.path, doc);
  work = mkdtempSync(path.join(os.tmpdir(), "reelkite-preview-export-"));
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

// Each check: a time and the points whose colour must agree with the export's frame.
const CHECKS = [
  { what: "solid red", t: 1.0, points: [[320, 180], [40, 40]] },
  { what: "cross-fade half way", t: 2.0, points: [[320, 180], [600, 320]] },
  { what: "solid blue", t: 3.0, points: [[320, 180]] },
  { what: "keyframed zoom at 0.75", t: 5.0, points: [[320, 180], [120, 180], [60, 180], [320, 60]] },
  { what: "chroma key over red", t: 7.0, points: [[320, 180], [60, 60], [600, 320]] },
  // The file's own BT.709 tag does not decide: the export carries its values into a file that is
  // read back with the export's matrix.
  { what: "a BT.709-tagged source", t: 11.0, points: [[480, 180], [160, 180]] },
];

test("the program monitor matches the export's frames", async () => {
  try {
    for (const c of CHECKS) {
      const want = exportFrame(exported, c.t, W, H);
      await seekMonitor(page, c.t);
      let last = "";
      await eventually(
        async () => {
          const got = await monitorPixels(page, W, H);
          const bad = c.points
            .map(([x, y]) => ({ x, y, want: patch(want, W, x, y), got: patch(got, W, x, y) }))
            .filter((p) => colourDistance(p.want, p.got) > TOLERANCE);
          last = JSON.stringify(bad);
          return bad.length === 0;
        },
        { timeoutMs: 20_000, what: `${c.what} at ${c.t}s (mismatches ${last})` },
      ).catch((e) => {
        throw new Error(`${e.message}: ${last}`);
      });
    }
  } catch (e) {
    stderrOnFail = true;
    throw e;
  }
});

test("the caption is drawn where the export burns it", async () => {
  const t = 9.0;
  const want = exportFrame(exported, t, W, H);
  await seekMonitor(page, t);
  // Bright pixels against the blue clip: the caption's glyphs.
  const bright = (rgb) => {
    const rows = new Set();
    let n = 0;
    for (let y = 0; y < H; y++)
      for (let x = 0; x < W; x++) {
        const i = 3 * (y * W + x);
        if (rgb[i] > 200 && rgb[i + 1] > 200 && rgb[i + 2] > 200) {
          n++;
          rows.add(y);
        }
      }
    return { n, top: Math.min(...rows), bottom: Math.max(...rows) };
  };
  const ref = bright(want);
  assert.ok(ref.n > 500, `the export shows the caption (${ref.n} bright pixels)`);
  await eventually(
    async () => {
      const got = bright(await monitorPixels(page, W, H));
      return got.n > ref.n * 0.6 && got.n < ref.n * 1.6 && Math.abs(got.top - ref.top) < 20 && Math.abs(got.bottom - ref.bottom) < 20;
    },
    { timeoutMs: 20_000, what: "the caption's glyphs in the monitor" },
  );
});

test("play moves the playhead and lights the master meter; pause stops both", async () => {
  await seekMonitor(page, 0.2);
  const timecode = page.getByTestId("preview-timecode");
  await page.getByRole("button", { name: "play", exact: true }).click();
  await eventually(async () => parseFloat(await timecode.textContent()) > 1.0, { timeoutMs: 15_000, what: "the playhead to run" });
  const fill = page.getByRole("meter", { name: "master level left" }).locator(".meter-fill");
  await eventually(async () => parseFloat(await fill.evaluate((el) => el.style.width || "0")) > 10, { timeoutMs: 10_000, what: "the master meter to show the tone" });
  await page.getByRole("button", { name: "pause", exact: true }).click();
  const stopped = parseFloat(await timecode.textContent());
  await page.waitForTimeout(500);
  assert.equal(parseFloat(await timecode.textContent()), stopped);
  await eventually(async () => parseFloat(await fill.evaluate((el) => el.style.width || "0")) < 5, { timeoutMs: 10_000, what: "the meter to fall" });
});

test("hiding and showing panes while playing keeps the monitor as it was", async () => {
  const timecode = page.getByTestId("preview-timecode");
  const zoom = page.getByRole("combobox", { name: "canvas zoom" });
  const crop = page.getByRole("button", { name: "crop mode" });
  await zoom.selectOption("0.5");
  await crop.click();
  // A monitor mounted afresh would bring a canvas of its own.
  await page.locator(".preview-box canvas").evaluate((el) => {
    el.dataset.kept = "yes";
  });
  await seekMonitor(page, 0.5);
  await page.getByRole("button", { name: "play", exact: true }).click();
  try {
    for (const pane of ["Inspector", "Library", "Assistant"]) {
      for (const verb of ["Hide", "Show"]) {
        // The timeline lasts 12 s: back to the start before the end can stop playback.
        if (parseFloat(await timecode.textContent()) > 7) await seekMonitor(page, 0.5);
        const at = parseFloat(await timecode.textContent());
        const what = `${verb} ${pane} while playing`;
        await chooseMenu(page, "View", `${verb} ${pane}`);
        await page.getByRole("region", { name: pane, exact: true }).waitFor({ state: verb === "Hide" ? "detached" : "visible" });
        await eventually(async () => parseFloat(await timecode.textContent()) > at + 0.3, { timeoutMs: 15_000, what: `the playhead to run on from ${at}s after ${what}` });
        assert.equal(await page.getByRole("button", { name: "pause", exact: true }).count(), 1, `still playing after ${what}`);
        assert.equal(await zoom.inputValue(), "0.5", `the zoom after ${what}`);
        assert.equal(await crop.getAttribute("aria-pressed"), "true", `crop mode after ${what}`);
        assert.equal(await page.locator('.preview-box canvas[data-kept="yes"]').count(), 1, `the same picture after ${what}`);
      }
    }
  } finally {
    await page.getByRole("button", { name: "pause", exact: true }).click().catch(() => undefined);
    await zoom.selectOption("fit").catch(() => undefined);
    if ((await crop.getAttribute("aria-pressed").catch(() => null)) === "true") await crop.click();
  }
});

// The rows of the window's gesture check that the page shares: a seek by a key just after the
// pause, steps just before it, playing into the end and steps on from it. The newest gesture sets
// the playhead, and the picture drawn rests on it.
// The monitor's playhead (its timecode, in seconds), keys pressed with nothing focused, and the
// rest after a gesture: paused, the playhead as `check` wants it, and the picture drawn there.
const at = async () => parseFloat(await page.getByTestId("preview-timecode").textContent());
const keys = async (...pressed) => {
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  for (const key of pressed) await page.keyboard.press(key);
};
const rests = async (what, check) => {
  let seen = null;
  try {
    await eventually(
      async () => {
        seen = {
          playhead: await at(),
          drawn: parseFloat(await page.locator(".preview-box").getAttribute("data-drawn-time")),
          playing: await page.getByRole("button", { name: "pause", exact: true }).count(),
        };
        return seen.playing === 0 && check(seen.playhead) && (seen.playhead >= 12 || Math.abs(seen.drawn - seen.playhead) < 0.02);
      },
      { timeoutMs: 30_000, what },
    );
  } catch (e) {
    throw new Error(`${e.message}; last seen ${JSON.stringify(seen)}`);
  }
  return seen.playhead;
};
const playing = async (from) => {
  await seekMonitor(page, from);
  await keys("Space");
  await eventually(async () => (await at()) > from + 0.3, { timeoutMs: 15_000, what: `the playhead to run from ${from}s` });
};

test("gestures around a pause keep the newest playhead, and steps stay on the timeline", async () => {
  await playing(2);
  await keys("Space", "Home");
  await rests("Space, then Home", (t) => t === 0);
  await playing(2);
  await keys("Space", "End");
  await rests("Space, then End", (t) => t === 12);
  await playing(2);
  const before = await at();
  await keys("Shift+ArrowRight", "Shift+ArrowRight", "Shift+ArrowRight", "Space");
  await rests("three steps of five frames, then Space", (t) => t >= before + 0.5);
  await keys("End", ...Array(8).fill("Shift+ArrowLeft"));
  await rests("forty frames before the end", (t) => Math.abs(t - (12 - 40 / 30)) < 0.02);
  await keys("Space");
  await rests("played into the end", (t) => t === 12);
  await keys("Space");
  await eventually(async () => (await at()) < 11, { timeoutMs: 15_000, what: "play to start over from the start" });
  await keys("Space", "End", "ArrowRight", "Shift+ArrowRight");
  await rests("steps on from the end", (t) => t === 12);
});

test("a seek on either side of a pause, drawn from a seed, leaves the playhead where the newer gesture put it", async () => {
  const seed = Number(process.env.RK_E2E_SEED ?? Math.floor(Math.random() * 1e6));
  const random = seeded(seed);
  console.log(`page gestures: seed ${seed} (RK_E2E_SEED=${seed} draws these cases again)`);
  const pick = (xs) => xs[Math.floor(random() * xs.length)];
  // Where each door puts the playhead (seconds on the 12 s timeline).
  const doors = {
    Home: { to: () => 0, press: () => keys("Home") },
    End: { to: () => 12, press: () => keys("End") },
    slider: { to: (t) => t, press: (t) => seekMonitor(page, t) },
  };
  for (let i = 0; i < Number(process.env.RK_E2E_CASES ?? 6); i++) {
    // Both orders around a pause, through every door, 10 ms to 2 s apart (as many of each tenfold).
    const order = pick(["pause then seek", "seek then pause"]);
    const door = order === "seek then pause" ? pick(["Home", "slider"]) : pick(Object.keys(doors));
    const target = Math.round(random() * 90) / 10;
    const gapMs = Math.round(10 * 200 ** random());
    const from = 1 + Math.round(random() * 80) / 10;
    const what = `${order} by ${door}${door === "slider" ? ` to ${target}s` : ""}, ${gapMs} ms apart, playing from ${from}s`;
    await playing(from);
    const to = doors[door].to(target);
    if (order === "pause then seek") {
      await keys("Space");
      await page.waitForTimeout(gapMs);
      await doors[door].press(target);
      await rests(what, (t) => Math.abs(t - to) < 0.02);
    } else {
      // Playing on from the seek until the pause: never behind the seek, never further than the time between.
      const startMs = Date.now();
      await doors[door].press(target);
      await page.waitForTimeout(gapMs);
      await keys("Space");
      const ranSec = (Date.now() - startMs) / 1000;
      await rests(what, (t) => t >= to - 0.02 && t <= to + ranSec + 0.05);
    }
  }
});
