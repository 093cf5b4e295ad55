// Frames per second of a clip drag on a 2,000-clip project in headless Chromium, measured from
// requestAnimationFrame timestamps over a scripted drag. Reports; asserts nothing.
//   node bench/ui/drag_fps.mjs [clips=2000]
// Needs the C++ build (build/bin/reelkite) and the page build (frontend: npm run build).
import { waitForWorkspace } from "../../frontend/e2e/lib/ui.mjs";
import { startSeededProject } from "./seed.mjs";

const CLIPS = Number(process.argv[2] ?? 2000);

const { engine, browser, socket, id } = await startSeededProject("Drag benchmark", CLIPS);
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${id}` });
  await waitForWorkspace(page, id);
  await page.locator('[data-clip-id="c0_2"]').waitFor({ timeout: 30_000 });
  const drawn = await page.locator(".tl-clip").count();

  const clip = await page.locator('[data-clip-id="c0_2"]').boundingBox();
  const from = { x: clip.x + clip.width / 2, y: clip.y + clip.height / 2 };
  await page.evaluate(() => {
    const w = window;
    w.__frames = [];
    const tick = (t) => {
      w.__frames.push(t);
      if (w.__frames.length < 100_000) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  const started = await page.evaluate(() => window.__frames.length);
  const STEPS = 240;
  for (let i = 1; i <= STEPS; i++) {
    // Back and forth over 600 pixels, one pointer move per step.
    const phase = (i / STEPS) * 4 * Math.PI;
    await page.mouse.move(from.x + 300 * Math.sin(phase), from.y + (i % 2));
  }
  const frames = await page.evaluate((start) => window.__frames.slice(start), started);
  await page.mouse.up();

  const spans = frames.slice(1).map((t, i) => t - frames[i]);
  const total = frames[frames.length - 1] - frames[0];
  const fps = ((frames.length - 1) / total) * 1000;
  const sorted = [...spans].sort((a, b) => a - b);
  const p95 = sorted[Math.floor(sorted.length * 0.95)] ?? 0;
  console.log(
    JSON.stringify({
      clips: CLIPS,
      clipsDrawn: drawn,
      pointerMoves: STEPS,
      frames: frames.length,
      durationMs: Math.round(total),
      fps: Math.round(fps * 10) / 10,
      p95FrameMs: Math.round(p95 * 10) / 10,
      worstFrameMs: Math.round((sorted[sorted.length - 1] ?? 0) * 10) / 10,
    }),
  );
  socket.close();
} finally {
  await browser.close();
  await engine.stop();
}
