// The preview's colours against the export's at an HD and a standard-definition canvas, through
// both ways a decoded frame reaches the compositor: its planes converted by the page's own shader
// (a software GL, as here), and the frame handed to the platform to convert (a GPU). The second
// is reached here by making the worker's GL context name a GPU.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually, waitForWorkspace } from "./lib/ui.mjs";
import { colourDistance, exportFrame, launchGlBrowser, makeVideo, monitorPixels, patch, renderExport, seekMonitor, writeTimeline } from "../../bench/preview/lib.mjs";

const TOLERANCE = 12;
const SIZES = [
  { what: "HD", w: 1280, h: 720 },
  { what: "SD", w: 640, h: 360 },
];

let engine;
let browser;
let socket;
let work;
const projects = [];

// An untagged file (converted to YUV as BT.601 by the encoder's default), one that says BT.709,
// and an untagged 640x360 one (BT.601 by its size, whatever the canvas), each with two colours
// side by side. Every video shows in its own colours, whichever matrix the canvas's is.
function timelineFor(w, h, media) {
  const clip = (id, ref, tin) => ({ id, kind: "video", media_ref: ref, source_in: 0, source_out: 30, timeline_in: tin, timeline_out: tin + 30 });
  return {
    units: "frames",
    canvas: { width: w, height: h, fps: 30 },
    tracks: [{ id: "v1", kind: "video", z: 0, clips: [clip("plain", media.plain, 0), clip("tagged", media.tagged, 30), clip("small", media.small, 60)] }],
  };
}

before(async () => {
  engine = await startEngine();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  work = mkdtempSync(path.join(os.tmpdir(), "reelkite-preview-colour-"));
  for (const size of SIZES) {
    const { w, h } = size;
    const project = await socket.invoke("project_create", { name: `Colour ${size.what}`, aspect: "16:9" });
    const mediaDir = path.join(project.path, "media");
    mkdirSync(mediaDir, { recursive: true });
    const halves = (a, b, sw = w, sh = h) => `color=c=${a}:s=${sw}x${sh},drawbox=x=${sw / 2}:y=0:w=${sw / 2}:h=${sh}:c=${b}:t=fill`;
    const media = {
      plain: makeVideo(mediaDir, "plain.mp4", halves("0x00B2FF", "0xC04020"), { seconds: 1 }),
      tagged: makeVideo(mediaDir, "tagged.mp4", halves("0xFF8000", "0x30D060"), { seconds: 1, bt709: true }),
      small: makeVideo(mediaDir, "small.mp4", halves("0xE030A0", "0x20D0F0", 640, 360), { seconds: 1 }),
    };
    const doc = timelineFor(w, h, media);
    writeTimeline(project.path, doc);
    projects.push({ ...size, id: project.id, exported: renderExport(doc, path.join(work, size.what)) });
  }
  browser = await launchGlBrowser();
});

after(async () => {
  socket?.close();
  await browser?.close();
  await engine?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The worker's GL context reports a GPU's name, so frames go to the platform's conversion.
const AS_GPU = `{
  const real = WebGL2RenderingContext.prototype.getParameter;
  WebGL2RenderingContext.prototype.getParameter = function (p) {
    const v = real.call(this, p);
    return (p === 0x9246 || p === 0x1f01) && typeof v === "string" ? "Test GPU" : v;
  };
}
`;

for (const route of ["planes", "platform"]) {
  test(`the monitor shows the export's colours at HD and SD (${route} conversion)`, async () => {
    const page = await browser.context.newPage();
    let patched = false;
    if (route === "platform") {
      await page.route(/previewWorker[^/]*\.js/, async (r) => {
        const res = await r.fetch();
        patched = true;
        await r.fulfill({ response: res, body: AS_GPU + (await res.text()) });
      });
    }
    try {
      await page.goto(engine.address);
      for (const p of projects) {
        await socket.invoke("route_set", { route: `/p/${p.id}` });
        await waitForWorkspace(page, p.id);
        await page.locator(".preview-box canvas").waitFor({ timeout: 15_000 });
        for (const t of [0.5, 1.5, 2.5]) {
          const want = exportFrame(p.exported, t, p.w, p.h);
          const points = [
            [p.w / 4, p.h / 2],
            [(3 * p.w) / 4, p.h / 2],
          ];
          await seekMonitor(page, t);
          let last = "";
          await eventually(
            async () => {
              const got = await monitorPixels(page, p.w, p.h);
              const bad = points.map(([x, y]) => ({ x, y, want: patch(want, p.w, x, y), got: patch(got, p.w, x, y) })).filter((q) => colourDistance(q.want, q.got) > TOLERANCE);
              last = JSON.stringify(bad);
              return bad.length === 0;
            },
            { timeoutMs: 20_000, what: `${p.what} at ${t}s` },
          ).catch((e) => {
            throw new Error(`${e.message}: ${last}`);
          });
        }
      }
      if (route === "platform") assert.ok(patched, "the worker's script was reached");
    } finally {
      await page.close();
    }
  });
}
