// Time from an edit or an undo to the page showing it, on a 2,000-clip project in headless
// Chromium: a one-clip move sent by the engine's editor command, then Ctrl+Z pressed in the page,
// each timed until the moved clip's box has its new place and the next frame has been drawn. The
// page's share is timed from the arrival of the engine's timeline event. Reports; asserts nothing.
//   node bench/ui/redraw_ms.mjs [clips=2000] [rounds=10]
// Needs the C++ build (build/bin/reelkite) and the page build (frontend: npm run build).
import os from "node:os";
import { waitForWorkspace } from "../../frontend/e2e/lib/ui.mjs";
import { startSeededProject } from "./seed.mjs";

const CLIPS = Number(process.argv[2] ?? 2000);
const ROUNDS = Number(process.argv[3] ?? 10);
const CLIP = "c0_2";

const { engine, browser, socket, id } = await startSeededProject("Redraw benchmark", CLIPS);
try {
  const page = await browser.context.newPage();
  // Notes when each timeline event reaches the page, before the page's own handler runs.
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener("message", (e) => {
          if (typeof e.data === "string" && e.data.includes('"editor_timeline"') && e.data.includes('"event"')) window.__eventAt = performance.now();
        });
      }
    };
  });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${id}` });
  await waitForWorkspace(page, id);
  await page.locator(`[data-clip-id="${CLIP}"]`).waitFor({ timeout: 30_000 });

  // Resolves with the milliseconds from `window.__mark` to the first frame drawn after the box's
  // left edge leaves `from`.
  const armRedraw = (from) =>
    page.evaluate(
      ({ clip, from }) => {
        const box = document.querySelector(`[data-clip-id="${clip}"]`);
        window.__redraw = new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            const now = document.querySelector(`[data-clip-id="${clip}"]`);
            if (!now || now.style.left === from) return;
            observer.disconnect();
            requestAnimationFrame(() => {
              const now = performance.now();
              resolve({ total: now - window.__mark, page: now - Math.max(window.__mark, window.__eventAt ?? 0) });
            });
          });
          observer.observe(box.parentElement, { attributes: true, subtree: true, childList: true });
        });
        window.__mark = performance.now();
      },
      { clip: CLIP, from },
    );
  const leftOf = () => page.evaluate((clip) => document.querySelector(`[data-clip-id="${clip}"]`).style.left, CLIP);

  const edits = [];
  const undos = [];
  for (let round = 0; round < ROUNDS; round++) {
    const before = await leftOf();
    await armRedraw(before);
    await page.evaluate(() => (window.__mark = performance.now()));
    await socket.invoke("editor_edit", { projectId: id, action: "move", args: { moves: [{ clip_id: CLIP, to_timeline_in: 125 + (round % 2) }] } });
    edits.push(await page.evaluate(() => window.__redraw));

    const moved = await leftOf();
    await armRedraw(moved);
    await page.locator(".tl-lanes").click({ position: { x: 5, y: 5 } }).catch(() => undefined);
    await page.evaluate(() => (window.__mark = performance.now()));
    await page.keyboard.press("Control+z");
    undos.push(await page.evaluate(() => window.__redraw));
  }
  const summary = (runs) => ({ total: spread(runs.map((r) => r.total)), page: spread(runs.map((r) => r.page)) });
  const spread = (xs) => {
    const sorted = [...xs].sort((a, b) => a - b);
    const at = (q) => Math.round(sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] * 10) / 10;
    return { median: at(0.5), p90: at(0.9), worst: at(1) };
  };
  console.log(JSON.stringify({ clips: CLIPS, rounds: ROUNDS, load: os.loadavg()[0], editToRedrawMs: summary(edits), undoToRedrawMs: summary(undos) }));
  socket.close();
} finally {
  await browser.close();
  await engine.stop();
}
