// Preview benchmark: 1080p playback with three video layers and a caption in headless Chromium
// with software GL: frames drawn per second while playing with the monitor shown at 960x540
// (goal 30) and at 1920x1080 (goal 10), with the wait from the press to the first new picture
// and the project frames never drawn, decoders made per source over 10 s of forward play
// (goal 1), and the time from a seek to the first correct frame (goal 500 ms). Reports; asserts
// nothing.
//   node bench/preview/bench.mjs   (needs build/bin/reelkite)
import path from "node:path";
import { launchGlBrowser, monitorPixels, patch, colourDistance, repoRoot, seekMonitor } from "./lib.mjs";
import { openBenchProject } from "./project.mjs";
import { startEngine } from "../../frontend/e2e/lib/engine.mjs";

const PLAY_SECONDS = 10;

const engine = await startEngine();
const browser = await launchGlBrowser();
try {
  const { socket, page, worker } = await openBenchProject(engine, browser);

  // Every frame the worker draws, timed in the page through the box's data attribute, and the
  // moment the play button is pressed.
  await page.evaluate(() => {
    const el = document.querySelector(".preview-box");
    window.__draws = [];
    window.__pressedAt = null;
    new MutationObserver(() => window.__draws.push([performance.now(), el.getAttribute("data-drawn-time")])).observe(el, { attributes: true, attributeFilter: ["data-drawn-time"] });
    document.addEventListener("click", () => (window.__pressedAt ??= performance.now()), { capture: true });
  });
  const timecode = page.getByTestId("preview-timecode");
  const play = async (zoom, seconds) => {
    await page.getByRole("combobox", { name: "canvas zoom" }).selectOption(String(zoom));
    await seekMonitor(page, 0);
    // Playback starts from a whole picture: the sources have opened and every layer has its frame.
    await page.waitForFunction(() => {
      const el = document.querySelector(".preview-box");
      return el.getAttribute("data-drawn-time") === "0.0000" && el.getAttribute("data-drawn-complete") === "true";
    }, null, { timeout: 30_000 });
    await page.waitForTimeout(1000);
    const before = await worker().evaluate(() => ({ ...self.__decoders }));
    await page.evaluate(() => {
      window.__draws = [];
      window.__pressedAt = null;
    });
    const t0 = Date.now();
    await page.getByRole("button", { name: "play", exact: true }).click();
    await page.waitForTimeout(seconds * 1000);
    const { draws, pressedAt } = await page.evaluate(() => ({ draws: window.__draws, pressedAt: window.__pressedAt }));
    const wall = (Date.now() - t0) / 1000;
    const advanced = parseFloat(await timecode.textContent());
    await page.getByRole("button", { name: "pause", exact: true }).click();
    const after = await worker().evaluate(() => ({ ...self.__decoders }));
    const made = Object.fromEntries(Object.entries(after).map(([k, n]) => [k, n - (before[k] ?? 0)]));
    // The rate of playback itself: pictures of later moments drawn from the first one after the
    // press to the last; the wait for that first one is reported apart, as the start.
    const moving = draws.filter(([, t]) => Number(t) > 0);
    const span = moving.length > 1 ? (moving.at(-1)[0] - moving[0][0]) / 1000 : 0;
    const shown = new Set(moving.map(([, t]) => t)).size;
    const frames = Math.round(Number(moving.at(-1)?.[1] ?? 0) * 30); // the project is 30 fps
    return {
      fps: span > 0 ? (moving.length - 1) / span : 0,
      overall: draws.length / wall,
      startMs: moving.length > 0 && pressedAt !== null ? moving[0][0] - pressedAt : null,
      dropped: frames - shown,
      frames,
      advanced,
      wall,
      made,
    };
  };
  const half = await play(0.5, PLAY_SECONDS);
  await page.screenshot({ path: path.join(repoRoot, "build", "preview-bench-monitor-960.png") });
  const full = await play(1, 6);
  await page.screenshot({ path: path.join(repoRoot, "build", "preview-bench-monitor-1920.png") });
  await page.getByRole("combobox", { name: "canvas zoom" }).selectOption("0.5");

  // Seek from the busy layers to the red clip's middle (frame 345, not a key frame). Timed twice:
  // in the page, from the slider's input to the worker's report that it drew that moment with
  // every layer's own picture (what the user sees one compositor frame later), and from outside,
  // by polling screenshots until the monitor shows red (an upper bound: each poll takes time).
  await seekMonitor(page, 2);
  await page.waitForTimeout(2500);
  await page.evaluate(() => {
    const el = document.querySelector(".preview-box");
    window.__seekDone = null;
    new MutationObserver(() => {
      if (window.__seekAt === undefined || window.__seekDone !== null) return;
      if (el.getAttribute("data-drawn-time") === "11.5000" && el.getAttribute("data-drawn-complete") === "true") window.__seekDone = performance.now() - window.__seekAt;
    }).observe(el, { attributes: true, attributeFilter: ["data-drawn-time"] });
  });
  const want = [255, 0, 0];
  const s0 = Date.now();
  await page.getByRole("slider", { name: "preview time" }).evaluate((el) => {
    window.__seekAt = performance.now();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "11.5");
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
  let seekMs = null;
  while (Date.now() - s0 < 15_000) {
    const rgb = await monitorPixels(page, 480, 270);
    if (colourDistance(patch(rgb, 480, 30, 30, 2), want) < 40) {
      seekMs = Date.now() - s0;
      break;
    }
  }
  const drawnMs = await page.evaluate(() => window.__seekDone);
  const line = (what, r, goal) =>
    console.log(
      `  playback, monitor at ${what}: ${r.fps.toFixed(1)} frames drawn per second while playing (goal ${goal}); ` +
        `first new picture ${r.startMs === null ? "never" : Math.round(r.startMs) + " ms"} after the press; ` +
        `${r.dropped} of ${r.frames} project frames not drawn; ${r.overall.toFixed(1)} per second over the whole run from the press; ` +
        `playhead ran ${r.advanced.toFixed(2)} s in ${r.wall.toFixed(2)} s; decoders made during play by source size ${JSON.stringify(r.made)}`,
    );
  console.log(`preview bench (1080p, 3 video layers + caption, headless Chromium, software GL):`);
  line("960x540", half, 30);
  line("1920x1080", full, 10);
  console.log(`  seek to first correct frame: ${drawnMs === null ? "never drawn whole" : Math.round(drawnMs) + " ms"} to the worker's complete drawing; ${seekMs === null ? "not seen in 15 s" : seekMs + " ms"} to a screenshot showing it (polling, an upper bound)`);
  socket.close();
} finally {
  await browser.close();
  await engine.stop();
}
