// The project thumbnail written after a project is opened in the real window (under Xvfb) shows
// every video layer: the picture under the window's own still is read only once every layer is
// drawn in it. The project is a full-frame red video, two 1080p insets over it and a caption; a
// picture read while the insets are still decoding shows the red alone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually } from "./lib/ui.mjs";
import { openInWindow, startXvfb, windowEnv } from "./lib/window.mjs";
import { makeVideo, writeTimeline } from "../../bench/preview/lib.mjs";

const W = 1920;
const H = 1080;

/** The share of a JPEG's pixels that are plainly red, read at 64×36. */
function redShare(file) {
  const rgb = execFileSync("ffmpeg", ["-v", "error", "-i", file, "-vf", "scale=64:36", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"]);
  let red = 0;
  for (let i = 0; i < rgb.length; i += 3) if (rgb[i] > 180 && rgb[i + 1] < 80 && rgb[i + 2] < 80) red++;
  return red / (rgb.length / 3);
}

const why = !existsSync("/usr/bin/Xvfb") ? "Xvfb is not installed" : process.env.RK_E2E_WINDOW === "0" ? "RK_E2E_WINDOW=0 leaves the window check out" : false;

test("the thumbnail written after opening a project in the window shows every video layer", { skip: why }, async () => {
  const engine = await startEngine();
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const project = await socket.invoke("project_create", { name: "Thumbnail", aspect: "16:9" });
  const dir = path.join(project.path, "media");
  mkdirSync(dir, { recursive: true });
  const red = makeVideo(dir, "red.mp4", `color=c=red:s=${W}x${H}`);
  const pip = makeVideo(dir, "pip.mp4", "testsrc2=s=1280x720", { seconds: 12 });
  const bars = makeVideo(dir, "bars.mp4", `smptehdbars=s=${W}x${H}`, { seconds: 12 });
  const inset = (id, ref, x, y) => ({ id, kind: "video", media_ref: ref, source_in: 0, source_out: 90, timeline_in: 0, timeline_out: 90, transform: { scale: 0.3, position: { x, y } } });
  writeTimeline(project.path, {
    units: "frames",
    canvas: { width: W, height: H, fps: 30 },
    tracks: [
      { id: "v1", kind: "video", z: 0, clips: [{ id: "bg", kind: "video", media_ref: red, source_in: 0, source_out: 90, timeline_in: 0, timeline_out: 90 }] },
      { id: "v2", kind: "video", z: 1, clips: [inset("pip", pip, 0.2, 0.2)] },
      { id: "v3", kind: "video", z: 2, clips: [inset("bars", bars, 0.8, 0.8)] },
      { id: "t1", kind: "text", z: 1, clips: [{ id: "cap", kind: "text", text: "Caption line", timeline_in: 0, timeline_out: 90, style: { size: 48, color: "#ffffff" } }] },
    ],
  });
  socket.close();
  await engine.stop({ keepData: true });
  const thumbnail = path.join(project.path, "internals", "thumbnail.jpg");
  rmSync(thumbnail, { force: true });

  const { xvfb, display } = await startXvfb("1400x900");
  let app;
  try {
    const window = await openInWindow({ env: windowEnv(display, engine.root), projectId: project.id, client: "thumbnail-window" });
    app = window.app;
    await eventually(() => existsSync(thumbnail), { timeoutMs: 60_000, what: `the thumbnail (${window.stderr().slice(-2000)})` });
    // Read again should it be met half-written.
    const share = await eventually(() => {
      try {
        return { value: redShare(thumbnail) };
      } catch {
        return null;
      }
    }, { what: "a readable thumbnail" });
    // Each inset covers 9 % of the picture.
    assert.ok(share.value > 0.5 && share.value < 0.9, `the thumbnail shows the red video and both insets over it (red share ${share.value.toFixed(2)})`);
  } finally {
    app?.kill("SIGTERM");
    await new Promise((r) => setTimeout(r, 1500));
    app?.kill("SIGKILL");
    xvfb.kill("SIGTERM");
    rmSync(engine.root, { recursive: true, force: true });
  }
});
