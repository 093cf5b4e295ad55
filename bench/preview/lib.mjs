// Shared by the preview's end-to-end test and its benchmark: media made with lavfi, a timeline
// written into a project, the export rendered by the engine's own command, Chromium with a GPU
// context in software, and pixel reads of the program monitor at the canvas's own size.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
// playwright-core is the frontend's development dependency; the benchmark lives outside it.
const { chromium } = createRequire(path.join(repoRoot, "frontend", "package.json"))("playwright-core");
// RK_PREVIEW_EXPORT: the export command of another build folder.
export const exportTool = process.env.RK_PREVIEW_EXPORT ?? path.join(repoRoot, "build/tests/rk_preview_export");

export function ffmpeg(args, cwd) {
  execFileSync("ffmpeg", ["-y", "-hide_banner", "-loglevel", "error", ...args], { cwd, stdio: ["ignore", "ignore", "pipe"] });
}

/**
 * H.264 in MP4 (yuv420p, a key frame every second) from a lavfi picture source; `bt709` converts
 * with BT.709 and says so in the file, as cameras and phones do.
 */
export function makeVideo(dir, name, source, { seconds = 4, fps = 30, bt709 = false } = {}) {
  // Rate and length belong to the source, the first filter of the chain.
  const [first, ...rest] = source.split(",");
  const chain = [`${first}:r=${fps}:d=${seconds}`, ...rest, ...(bt709 ? ["scale=out_color_matrix=bt709:out_range=tv"] : [])].join(",");
  const tags = bt709 ? ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"] : [];
  ffmpeg(["-f", "lavfi", "-i", chain, "-c:v", "libx264", "-preset", "veryfast", "-g", String(fps), "-pix_fmt", "yuv420p", ...tags, "-movflags", "+faststart", name], dir);
  return path.join(dir, name);
}

/** The benchmarks' three video layers at 12 s each: a full-frame background, a picture-in-picture
 * source and a bars inset, each of its own size (so each gets its own decoder). */
export function makeLayerSources(dir, w, h) {
  return {
    bg: makeVideo(dir, "bg.mp4", `testsrc2=s=${w}x${h}`, { seconds: 12 }),
    pip: makeVideo(dir, "pip.mp4", "testsrc=s=960x540", { seconds: 12 }),
    bars: makeVideo(dir, "bars.mp4", "smptehdbars=s=1280x720", { seconds: 12 }),
  };
}

/** A video clip shown from the start of its source, timeline frames `tin` to `tout`. */
export function videoClip(id, ref, tin, tout, extra = {}) {
  return { id, kind: "video", media_ref: ref, source_in: 0, source_out: tout - tin, timeline_in: tin, timeline_out: tout, ...extra };
}

export function makeStill(dir, name, source) {
  ffmpeg(["-f", "lavfi", "-i", source, "-frames:v", "1", name], dir);
  return path.join(dir, name);
}

export function makeTone(dir, name, seconds = 12) {
  ffmpeg(["-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-ac", "2", name], dir);
  return path.join(dir, name);
}

/** Writes the project's timeline before it is opened. */
export function writeTimeline(projectDir, doc) {
  mkdirSync(path.join(projectDir, "internals"), { recursive: true });
  writeFileSync(path.join(projectDir, "internals", "timeline.json"), JSON.stringify(doc, null, 2));
}

export function renderExport(timelineDoc, outDir) {
  mkdirSync(outDir, { recursive: true });
  const file = path.join(outDir, "timeline.json");
  writeFileSync(file, JSON.stringify(timelineDoc));
  const out = path.join(outDir, "export.mp4");
  execFileSync(exportTool, [file, out], { stdio: ["ignore", "ignore", "pipe"] });
  return out;
}

/** One frame of a video as rgb24 at w x h. */
export function exportFrame(file, seconds, w, h) {
  return execFileSync("ffmpeg", ["-v", "error", "-ss", seconds.toFixed(4), "-i", file, "-frames:v", "1", "-vf", `scale=${w}:${h}`, "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], {
    maxBuffer: 64 * 1024 * 1024,
  });
}

/** A PNG (a screenshot) as rgb24 scaled to w x h. */
export function pngToRgb(png, w, h) {
  return execFileSync("ffmpeg", ["-v", "error", "-f", "png_pipe", "-i", "pipe:0", "-vf", `scale=${w}:${h}:flags=area`, "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], {
    input: png,
    maxBuffer: 64 * 1024 * 1024,
  });
}

export function pixel(rgb, w, x, y) {
  const i = 3 * (y * w + x);
  return [rgb[i], rgb[i + 1], rgb[i + 2]];
}

/** The mean colour of a small square around (x, y): a single pixel is at the mercy of chroma subsampling. */
export function patch(rgb, w, x, y, r = 3) {
  const acc = [0, 0, 0];
  let n = 0;
  for (let dy = -r; dy <= r; dy++)
    for (let dx = -r; dx <= r; dx++) {
      const p = pixel(rgb, w, x + dx, y + dy);
      acc[0] += p[0];
      acc[1] += p[1];
      acc[2] += p[2];
      n++;
    }
  return acc.map((v) => Math.round(v / n));
}

export function colourDistance(a, b) {
  return Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2]));
}

// WebGL2 and WebCodecs in headless Chromium without a GPU: ANGLE over SwiftShader.
const FLAGS = [
  "--headless=new",
  "--no-sandbox",
  "--use-angle=swiftshader",
  "--enable-unsafe-swiftshader",
  "--ignore-gpu-blocklist",
  "--autoplay-policy=no-user-gesture-required",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-background-timer-throttling",
  "--disable-renderer-backgrounding",
];

export async function launchGlBrowser() {
  const profile = mkdtempSync(path.join(os.tmpdir(), "reelkite-preview-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    viewport: { width: 1400, height: 900 },
  });
  return {
    context,
    /** The browser's own process (the one without a --type), found by its profile folder. */
    pid: browserPid(profile),
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

function browserPid(profile) {
  for (const entry of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    let cmd;
    try {
      cmd = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
    } catch {
      continue;
    }
    if (cmd.some((a) => a.startsWith("--user-data-dir=") && a.endsWith(profile)) && !cmd.some((a) => a.startsWith("--type="))) return Number(entry);
  }
  return null;
}

/** Moves the program monitor's playhead through its slider, as a user's drag would. */
export async function seekMonitor(page, seconds) {
  await page.getByRole("slider", { name: "preview time" }).evaluate((el, v) => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    set.call(el, String(v));
    el.dispatchEvent(new Event("input", { bubbles: true }));
  }, seconds);
}

/** The program picture as rgb24 at the canvas's size. */
export async function monitorPixels(page, w, h) {
  const png = await page.locator(".preview-box").screenshot({ type: "png" });
  return pngToRgb(png, w, h);
}
