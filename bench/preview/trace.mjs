// Where one second of playback goes: plays the benchmark's project with the program monitor at
// 960x540, records a browser trace of one second of it, and prints the busy time per thread with
// the events that count most (draws, compositor frames, style and layout, script), so that the
// cost of the preview's own drawing can be told from the page's.
//   node bench/preview/trace.mjs [seconds=1] [zoom=0.5]   (needs build/bin/reelkite)
import { writeFileSync } from "node:fs";
import path from "node:path";
import { launchGlBrowser, repoRoot, seekMonitor } from "./lib.mjs";
import { openBenchProject } from "./project.mjs";
import { cpuDelta, cpuSnapshot, printCpu } from "./cpu.mjs";
import { startEngine } from "../../frontend/e2e/lib/engine.mjs";

const SECONDS = Number(process.argv[2] ?? 1);
const ZOOM = process.argv[3] ?? "0.5";
const CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "disabled-by-default-devtools.timeline.invalidationTracking",
  "toplevel",
  "blink",
  "cc",
  "viz",
  "gpu",
  "v8.execute",
  "media",
];

const engine = await startEngine();
const browser = await launchGlBrowser();
try {
  const { socket, page } = await openBenchProject(engine, browser);
  await page.getByRole("combobox", { name: "canvas zoom" }).selectOption(ZOOM);
  // For experiments: hide parts of the page (a CSS selector) to see what their updates cost.
  if (process.env.HIDE) await page.addStyleTag({ content: `${process.env.HIDE} { opacity: 0 !important; }` });
  if (process.env.STYLE) await page.addStyleTag({ content: process.env.STYLE });
  await seekMonitor(page, 0);
  await page.waitForTimeout(2500);
  await page.evaluate(() => {
    window.__draws = 0;
    new MutationObserver(() => window.__draws++).observe(document.querySelector(".preview-box"), { attributes: true, attributeFilter: ["data-drawn-time"] });
  });
  // CPU first, without the trace's own cost: which threads pay for three seconds of playback.
  await page.getByRole("button", { name: "play", exact: true }).click();
  await page.waitForTimeout(1000);
  const c0 = cpuSnapshot(browser.pid);
  const n0 = await page.evaluate(() => window.__draws);
  const w0 = Date.now();
  await page.waitForTimeout(3000);
  const n1 = await page.evaluate(() => window.__draws);
  const wall = (Date.now() - w0) / 1000;
  printCpu(cpuDelta(c0, cpuSnapshot(browser.pid)), wall, n1 - n0);
  console.log(`  worker draws: ${((n1 - n0) / wall).toFixed(1)} per second`);
  await page.getByRole("button", { name: "pause", exact: true }).click();
  await seekMonitor(page, 0);
  await page.waitForTimeout(1500);

  const cdp = await browser.context.newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await page.getByRole("button", { name: "play", exact: true }).click();
  await page.waitForTimeout(1500);
  await cdp.send("Tracing.start", { traceConfig: { includedCategories: CATEGORIES, recordMode: "recordAsMuchAsPossible" }, transferMode: "ReportEvents" });
  const d0 = await page.evaluate(() => window.__draws);
  await page.waitForTimeout(SECONDS * 1000);
  const d1 = await page.evaluate(() => window.__draws);
  await cdp.send("Tracing.end");
  await page.screenshot({ path: path.join(repoRoot, "build", "preview-trace.png") });
  await complete;
  await page.getByRole("button", { name: "pause", exact: true }).click();
  const file = path.join(repoRoot, "build", "preview-trace.json");
  writeFileSync(file, JSON.stringify({ traceEvents: events }));
  console.log(`worker draws reported to the page: ${d1 - d0} in ${SECONDS} s; trace: ${file}`);
  summarise(events);
  socket.close();
} finally {
  await browser.close();
  await engine.stop();
}

function summarise(events) {
  const names = new Map();
  const procs = new Map();
  for (const e of events) {
    if (e.ph !== "M") continue;
    if (e.name === "thread_name") names.set(`${e.pid}:${e.tid}`, e.args.name);
    if (e.name === "process_name") procs.set(e.pid, e.args.name);
  }
  // Busy time per thread from its outermost complete events (CPU time where the trace has it).
  const threads = new Map();
  const counts = new Map();
  const stacks = new Map();
  const sorted = events.filter((e) => e.ph === "X" && typeof e.dur === "number").sort((a, b) => a.ts - b.ts);
  for (const e of sorted) {
    const key = `${e.pid}:${e.tid}`;
    const open = stacks.get(key) ?? 0;
    if (e.ts >= open) {
      stacks.set(key, e.ts + e.dur);
      const t = threads.get(key) ?? { wall: 0, cpu: 0, top: new Map() };
      t.wall += e.dur;
      t.cpu += e.tdur ?? e.dur;
      t.top.set(e.name, (t.top.get(e.name) ?? 0) + (e.tdur ?? e.dur));
      threads.set(key, t);
    }
    const c = counts.get(e.name) ?? { n: 0, dur: 0 };
    c.n++;
    c.dur += e.dur;
    counts.set(e.name, c);
  }
  for (const e of events) if (e.ph === "I" || e.ph === "i" || e.ph === "n" || e.ph === "b") {
    const c = counts.get(e.name) ?? { n: 0, dur: 0 };
    c.n++;
    counts.set(e.name, c);
  }
  const count = (name) => counts.get(name)?.n ?? 0;
  console.log(`per second: ${(count("Display::DrawAndSwap") / SECONDS).toFixed(1)} compositor frames shown, ${(count("OffscreenCanvas::PushFrame") / SECONDS).toFixed(1)} preview pictures pushed, ${(count("WebFrameWidgetImpl::BeginMainFrame") / SECONDS).toFixed(1)} page updates`);
  const damage = new Map();
  for (const e of events) if (e.name === "DirectRenderer::DrawFrame ProcessForOverlays" && e.args?.root_damage_rect) damage.set(e.args.root_damage_rect, (damage.get(e.args.root_damage_rect) ?? 0) + 1);
  console.log("compositor damage (count, x,y wxh): " + [...damage.entries()].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([r, n]) => `${n}× ${r}`).join("; "));
  console.log("busy threads (ms of CPU in outermost events, top events):");
  const rows = [...threads.entries()].sort((a, b) => b[1].cpu - a[1].cpu).slice(0, 14);
  for (const [key, t] of rows) {
    const [pid] = key.split(":");
    const top = [...t.top.entries()].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([n, d]) => `${n} ${(d / 1000).toFixed(0)}`).join(", ");
    console.log(`  ${(procs.get(Number(pid)) ?? pid).padEnd(10)} ${(names.get(key) ?? key).padEnd(28)} cpu ${(t.cpu / 1000).toFixed(0).padStart(5)} wall ${(t.wall / 1000).toFixed(0).padStart(5)}  ${top}`);
  }
  const watch = /DrawFrame|BeginFrame|Commit|Paint|UpdateLayoutTree|Layout|RasterTask|FireAnimationFrame|DrawAndSwap|SwapBuffers|SubmitCompositorFrame|ProxyImpl::ScheduledActionDraw|UpdateLayer|PrePaint|Decode|VideoFrame|OffscreenCanvas|PushFrame|Graphics.Pipeline|FunctionCall|TimerFire|EventDispatch|MessagePort|HandlePostMessage|RunMicrotasks|HitTest|ParseHTML/;
  console.log("events of interest (count, ms wall):");
  for (const [n, c] of [...counts.entries()].filter(([n]) => watch.test(n)).sort((a, b) => b[1].dur - a[1].dur).slice(0, 40))
    console.log(`  ${String(c.n).padStart(6)} ${(c.dur / 1000).toFixed(0).padStart(6)}  ${n}`);
}
