// The preview benchmarks' project: 1080p at 30 fps, three video layers (a full-frame background
// that turns red for its last second, a picture-in-picture and a translucent inset) and a caption,
// opened in a page of the GL browser with the program monitor showing.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { makeLayerSources, makeVideo, videoClip, writeTimeline } from "./lib.mjs";
import { openSocket } from "../../frontend/e2e/lib/socket.mjs";
import { waitForWorkspace } from "../../frontend/e2e/lib/ui.mjs";

export const W = 1920;
export const H = 1080;

export async function openBenchProject(engine, browser) {
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const project = await socket.invoke("project_create", { name: "Preview bench", aspect: "16:9" });
  const dir = path.join(project.path, "media");
  mkdirSync(dir, { recursive: true });
  const { bg, pip, bars } = makeLayerSources(dir, W, H);
  const red = makeVideo(dir, "red.mp4", `color=c=red:s=${W}x${H}`, { seconds: 12 });
  writeTimeline(project.path, {
    units: "frames",
    canvas: { width: W, height: H, fps: 30 },
    tracks: [
      { id: "v1", kind: "video", z: 0, clips: [videoClip("bg", bg, 0, 330), videoClip("red", red, 330, 360)] },
      { id: "v2", kind: "video", z: 1, clips: [videoClip("pip", pip, 0, 360, { transform: { position: { x: 0.72, y: 0.3 }, scale: 0.4 } })] },
      { id: "v3", kind: "video", z: 2, clips: [videoClip("bars", bars, 0, 360, { transform: { position: { x: 0.28, y: 0.7 }, scale: 0.35 }, opacity: 0.85 })] },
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
  return { socket, project, page, worker };
}
