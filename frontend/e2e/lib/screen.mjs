// What the window checks and the window benchmark read off the screen: sources whose every frame
// carries its own number as a bar code, a capture of the monitor read while it runs (every frame
// stamped with the moment it was grabbed), input given without holding that capture up, and busy
// processes beside the window.
import { execFile, execFileSync, spawn } from "node:child_process";
import os from "node:os";

/**
 * An H.264 file (B-frames, a key frame every second, as a camera's) of `seconds` at `fps`, w×h, each
 * frame's number as a bar code of `bits` stripes across the picture, bright where the number's
 * bit is set (stripe 0 the lowest). With `under` (a lavfi source, such as "testsrc2") the code is
 * a band over the top `band` of that picture instead.
 */
export function makeCodedVideo(file, { seconds, w, h, bits, fps = 30, under = null, band = 0.09 }) {
  const frames = `r=${fps}:d=${seconds}`;
  // The code drawn one pixel a stripe, then widened: geq over the whole picture is slow.
  const code = (width, height) =>
    `color=c=black:s=${bits}x2:${frames},format=yuv444p,geq=lum='if(bitand(N,pow(2,X)),235,16)':cb=128:cr=128,scale=${width}:${height}:flags=neighbor,setsar=1`;
  const graph = under ? `${under}=s=${w}x${h}:${frames}[pic];${code(w, Math.round(h * band / 2) * 2)}[code];[pic][code]overlay=0:0,format=yuv420p[v]` : `${code(w, h)},format=yuv420p[v]`;
  execFileSync("ffmpeg", ["-v", "error", "-y", "-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset", "veryfast", "-g", String(fps), "-pix_fmt", "yuv420p", file]);
  return file;
}

/** The number a row of rgb24 pixels shows from `x0` over `w` pixels in `bits` stripes; null when a stripe is neither dark nor bright. */
export function readCode(row, x0, w, bits) {
  let n = 0;
  for (let bit = 0; bit < bits; bit++) {
    const x = Math.round(x0 + ((bit + 0.5) * w) / bits);
    const lum = (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3;
    if (lum > 170) n |= 1 << bit;
    else if (lum > 60) return null;
  }
  return n;
}

/**
 * Grabs `region` of `display` 30 times a second from now until stop(), each frame handed as rgb24
 * to `read` while the capture runs; stop() answers [{atMs, value}], atMs the moment of the grab on
 * this machine's clock (Date.now()). `started` settles once the first frame is in.
 */
export function startCapture(display, region, read) {
  // showinfo prints each frame's time, which -copyts keeps as x11grab stamped it: the wall clock
  // in microseconds.
  const ff = spawn("ffmpeg", ["-hide_banner", "-nostats", "-loglevel", "info", "-f", "x11grab", "-framerate", "30", "-video_size", `${region.w}x${region.h}`, "-i", `${display}+${region.x},${region.y}`, "-copyts", "-vf", "showinfo", "-flush_packets", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const size = region.w * region.h * 3;
  const values = [];
  const stamps = [];
  let pending = Buffer.alloc(0);
  let lines = "";
  let first;
  const started = new Promise((resolve) => (first = resolve));
  ff.stdout.on("data", (chunk) => {
    pending = pending.length > 0 ? Buffer.concat([pending, chunk]) : chunk;
    while (pending.length >= size) {
      values.push(read(pending.subarray(0, size)));
      pending = pending.subarray(size);
      first();
    }
  });
  ff.stderr.on("data", (chunk) => {
    lines += chunk;
    const all = lines.split("\n");
    lines = all.pop();
    for (const line of all) {
      const m = /\bn:\s*(\d+)\s+pts:\s*(\d+)/.exec(line);
      if (m) stamps[Number(m[1])] = Number(m[2]) / 1000;
    }
  });
  const ended = new Promise((resolve) => ff.once("close", resolve));
  return {
    started,
    async stop() {
      ff.kill("SIGINT");
      await ended;
      return values.map((value, i) => ({ atMs: stamps[i], value })).filter((f) => f.atMs !== undefined);
    },
  };
}

/** xdotool with `args`, not holding this process up meanwhile: when it started and ended. */
export function xdo(env, ...args) {
  const startMs = Date.now();
  return new Promise((resolve, reject) =>
    execFile("xdotool", args.map(String), { env }, (e) => (e ? reject(e) : resolve({ startMs, endMs: Date.now() }))),
  );
}

/** xdotool's arguments for a press at `from` (x), moves in `steps` to `to` every `everyMs`, and a release. */
export function dragArgs(from, to, y, steps, everyMs) {
  const args = ["mousemove", from, y, "mousedown", 1];
  for (let i = 1; i <= steps; i++) args.push("sleep", everyMs / 1000, "mousemove", Math.round(from + ((to - from) * i) / steps), y);
  return [...args, "mouseup", 1];
}

/**
 * `count` processes that keep a core busy each, beside the window, until stop(): by default one
 * for each core this process may run on (a run pinned to two cores gets two, not one per core of
 * the machine).
 */
export function startLoad(count = os.availableParallelism()) {
  const busy = Array.from({ length: count }, () => spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
  return {
    stop() {
      for (const p of busy) p.kill("SIGKILL");
    },
  };
}

/** The machine's load average over the last minute. */
export const loadNow = () => os.loadavg()[0].toFixed(1);
