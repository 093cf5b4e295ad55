// Preview benchmark: 1080p playback with three video layers and a caption in headless Chromium
// (frames drawn per second, goal at least 30), and the time from a seek to the first correct
// frame. Reports; asserts nothing.  node bench/preview/bench.mjs   (needs build/bin/reelkite)
import { mkdirSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { launchGlBrowser, makeVideo, monitorPixels, patch, colourDistance, repoRoot, seekMonitor, writeTimeline } from "./lib.mjs";

const e2e = (p) => pathToFileURL(path.join(repoRoot, "frontend/e2e/lib", p)).href;
const { startEngine } = await import(e2e("engine.mjs"));
const { openSocket } = await import(e2e("socket.mjs"));
const { waitForWorkspace } = await import(e2e("ui.mjs"));

const W = 1920;
const H = 1080;
const PLAY_SECONDS = 6;

const engine = await startEngine();
const browser = await launchGlBrowser();
try {
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const project = await socket.invoke("project_create", { name: "Preview bench", aspect: "16:9" });
  const dir = path.join(project.path, "media");
  mkdirSync(dir, { recursive: true });
  const bg = makeVideo(dir, "bg.mp4", `testsrc2=s=${W}x${H}`, { seconds: 12 });
  const pip = makeVideo(dir, "pip.mp4", "testsrc=s=960x540", { seconds: 12 });
  const bars = makeVideo(dir, "bars.mp4", "smptehdbars=s=1280x720", { seconds: 12 });
  const red = makeVideo(dir, "red.mp4", `color=c=red:s=${W}x${H}`, { seconds: 12 });
  const clip = (id, ref, tin, tout, extra = {}) => ({ id, kind: "video", media_ref: ref, source_in: 0, source_out: tout - tin, timeline_in: tin, timeline_out: tout, ...extra });
  writeTimeline(project.path, {
    units: "frames",
    canvas: { width: W, height: H, fps: 30 },
    tracks: [
      { id: "v1", kind: "video", z: 0, clips: [clip("bg", bg, 0, 300), clip("red", red, 300, 360)] },
      { id: "v2", kind: "video", z: 1, clips: [clip("pip", pip, 0, 360, { transform: { position: { x: 0.72, y: 0.3 }, scale: 0.4 } })] },
      { id: "v3", kind: "video", z: 2, clips: [clip("bars", bars, 0, 360, { transform: { position: { x: 0.28, y: 0.7 }, scale: 0.35 }, opacity: 0.85 })] },
      { id: "t1", kind: "text", z: 3, clips: [{ id: "cap", kind: "text", text: "Benchmark caption", timeline_in: 0, timeline_out: 360, style: { size: 72, color: "#ffffff" } }] },
    ],
  });
  const page = await browser.context.newPage();
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${project.id}` });
  await waitForWorkspace(page, project.id);
  const box = page.locator(".preview-box");
  await page.locator(".preview-box canvas").waitFor();

  // Count drawn frames through the box's data attribute, which follows every frame the worker draws.
  await page.evaluate(() => {
    const el = document.querySelector(".preview-box");
    window.__draws = 0;
    new MutationObserver(() => window.__draws++).observe(el, { attributes: true, attributeFilter: ["data-drawn-time"] });
  });
  await seekMonitor(page, 0);
  await page.waitForTimeout(1500);
  const timecode = page.getByTestId("preview-timecode");
  await page.evaluate(() => (window.__draws = 0));
  const t0 = Date.now();
  await page.getByRole("button", { name: "play", exact: true }).click();
  await page.waitForTimeout(PLAY_SECONDS * 1000);
  const draws = await page.evaluate(() => window.__draws);
  const wall = (Date.now() - t0) / 1000;
  const advanced = parseFloat(await timecode.textContent());
  await page.getByRole("button", { name: "pause", exact: true }).click();

  // Seek from the busy layers to the red clip's middle (frame 330, not a key frame) and time the
  // first frame that shows it.
  await seekMonitor(page, 2);
  await page.waitForTimeout(1500);
  const want = [255, 0, 0];
  const s0 = Date.now();
  await seekMonitor(page, 11);
  let seekMs = null;
  while (Date.now() - s0 < 15_000) {
    const rgb = await monitorPixels(page, 480, 270);
    if (colourDistance(patch(rgb, 480, 30, 30, 2), want) < 40) {
      seekMs = Date.now() - s0;
      break;
    }
  }
  console.log(`preview bench (1080p, 3 video layers + caption, headless Chromium, software GL):`);
  console.log(`  playback: ${(draws / wall).toFixed(1)} frames drawn per second (goal 30); playhead ran ${advanced.toFixed(2)} s in ${wall.toFixed(2)} s of wall time`);
  console.log(`  seek to first correct frame: ${seekMs === null ? "not reached in 15 s" : seekMs + " ms"} (screenshot polling, so an upper bound)`);
  socket.close();
  void box;
} finally {
  await browser.close();
  await engine.stop();
}
