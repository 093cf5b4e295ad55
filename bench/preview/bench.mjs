// Preview benchmark: 1080p playback with three video layers and a caption in headless Chromium
// with software GL: frames drawn per second with the monitor shown at 960x540 (goal 30) and at
// 1920x1080 (goal 10), decoders made per source over 10 s of forward play (goal 1), and the time
// from a seek to the first correct frame (goal 500 ms). Reports; asserts nothing.
//   node bench/preview/bench.mjs   (needs build/bin/reelkite)
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchGlBrowser, makeVideo, monitorPixels, patch, colourDistance, repoRoot, seekMonitor, writeTimeline } from "./lib.mjs";
import { startEngine } from "../../frontend/e2e/lib/engine.mjs";
import { openSocket } from "../../frontend/e2e/lib/socket.mjs";
import { waitForWorkspace } from "../../frontend/e2e/lib/ui.mjs";

const W = 1920;
const H = 1080;
const PLAY_SECONDS = 10;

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
      { id: "v1", kind: "video", z: 0, clips: [clip("bg", bg, 0, 330), clip("red", red, 330, 360)] },
      { id: "v2", kind: "video", z: 1, clips: [clip("pip", pip, 0, 360, { transform: { position: { x: 0.72, y: 0.3 }, scale: 0.4 } })] },
      { id: "v3", kind: "video", z: 2, clips: [clip("bars", bars, 0, 360, { transform: { position: { x: 0.28, y: 0.7 }, scale: 0.35 }, opacity: 0.85 })] },
      { id: "t1", kind: "text", z: 3, clips: [{ id: "cap", kind: "text", text: "Benchmark caption", timeline_in: 0, timeline_out: 360, style: { size: 72, color: "#ffffff" } }] },
    ],
  });
  const page = await browser.context.newPage();
  // Decoders made in the preview worker, by the size they decode (each source here has its own).
  page.on("worker", (w) => {
    void w
      .evaluate(() => {
        const Real = self.VideoDecoder;
        if (!Real) return;
        self.__decoders = {};
        self.VideoDecoder = class extends Real {
          configure(c) {
            const k = `${c.codedWidth}x${c.codedHeight}`;
            self.__decoders[k] = (self.__decoders[k] ?? 0) + 1;
            return super.configure(c);
          }
        };
      })
      .catch(() => undefined);
  });
  page.on("console", (m) => {
    if (m.text().startsWith("[preview]")) console.log("  page: " + m.text());
  });
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${project.id}` });
  await waitForWorkspace(page, project.id);
  await page.locator(".preview-box canvas").waitFor();
  const worker = () => page.workers().find((w) => w.url().includes("previewWorker")) ?? page.workers()[0];

  // Count drawn frames through the box's data attribute, which follows every frame the worker draws.
  await page.evaluate(() => {
    const el = document.querySelector(".preview-box");
    window.__draws = 0;
    new MutationObserver(() => window.__draws++).observe(el, { attributes: true, attributeFilter: ["data-drawn-time"] });
  });
  const timecode = page.getByTestId("preview-timecode");
  const play = async (zoom, seconds) => {
    await page.getByRole("combobox", { name: "canvas zoom" }).selectOption(String(zoom));
    await seekMonitor(page, 0);
    await page.waitForTimeout(2500);
    const before = await worker().evaluate(() => ({ ...self.__decoders }));
    await page.evaluate(() => (window.__draws = 0));
    const t0 = Date.now();
    await page.getByRole("button", { name: "play", exact: true }).click();
    await page.waitForTimeout(seconds * 1000);
    const draws = await page.evaluate(() => window.__draws);
    const wall = (Date.now() - t0) / 1000;
    const advanced = parseFloat(await timecode.textContent());
    await page.getByRole("button", { name: "pause", exact: true }).click();
    const after = await worker().evaluate(() => ({ ...self.__decoders }));
    const made = Object.fromEntries(Object.entries(after).map(([k, n]) => [k, n - (before[k] ?? 0)]));
    return { fps: draws / wall, advanced, wall, made };
  };
  const half = await play(0.5, PLAY_SECONDS);
  await page.screenshot({ path: path.join(repoRoot, "build", "preview-bench-monitor-960.png") });
  const full = await play(1, 6);
  await page.screenshot({ path: path.join(repoRoot, "build", "preview-bench-monitor-1920.png") });
  await page.getByRole("combobox", { name: "canvas zoom" }).selectOption("0.5");

  // Seek from the busy layers to the red clip's middle (frame 345, not a key frame) and time the
  // first frame that shows it.
  await seekMonitor(page, 2);
  await page.waitForTimeout(2500);
  const want = [255, 0, 0];
  const s0 = Date.now();
  await seekMonitor(page, 11.5);
  let seekMs = null;
  while (Date.now() - s0 < 15_000) {
    const rgb = await monitorPixels(page, 480, 270);
    if (colourDistance(patch(rgb, 480, 30, 30, 2), want) < 40) {
      seekMs = Date.now() - s0;
      break;
    }
  }
  const line = (what, r, goal) =>
    console.log(`  playback, monitor at ${what}: ${r.fps.toFixed(1)} frames drawn per second (goal ${goal}); playhead ran ${r.advanced.toFixed(2)} s in ${r.wall.toFixed(2)} s; decoders made during play by source size ${JSON.stringify(r.made)}`);
  console.log(`preview bench (1080p, 3 video layers + caption, headless Chromium, software GL):`);
  line("960x540", half, 30);
  line("1920x1080", full, 10);
  console.log(`  seek to first correct frame: ${seekMs === null ? "not reached in 15 s" : seekMs + " ms"} (screenshot polling, so an upper bound)`);
  socket.close();
} finally {
  await browser.close();
  await engine.stop();
}
