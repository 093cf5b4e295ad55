// The playhead's range in headless Chromium: in Rendered mode it is the rendered file's (a render
// longer than the timeline is followed, sought and ended to its own end, while the tools still
// read a frame of the timeline), back in Live it is the timeline's again, and an edit that cuts
// the timeline under a parked playhead brings the playhead, the readout and the tools back to the
// new end.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { closeSuite, eventually, waitForWorkspace } from "./lib/ui.mjs";
import { launchGlBrowser, makeVideo, seekMonitor, writeTimeline } from "../../bench/preview/lib.mjs";

const W = 320;
const H = 180;

let engine;
let browser;
let page;
let socket;
let projectId;

before(async () => {
  engine = await startEngine();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const project = await socket.invoke("project_create", { name: "Playhead range", aspect: "16:9" });
  projectId = project.id;
  const media = path.join(project.path, "media");
  mkdirSync(media, { recursive: true });
  const red = makeVideo(media, "red.mp4", `color=c=red:s=${W}x${H}`, { seconds: 4 });
  // An 8 s render of a 4 s timeline (two 2 s clips): the timeline was cut after it was made.
  const final = makeVideo(media, "final.mp4", `testsrc2=s=${W}x${H}`, { seconds: 8 });
  const clip = (id, tin) => ({ id, kind: "video", media_ref: red, source_in: 0, source_out: 60, timeline_in: tin, timeline_out: tin + 60 });
  writeTimeline(project.path, { units: "frames", canvas: { width: W, height: H, fps: 30 }, tracks: [{ id: "v1", kind: "video", z: 0, clips: [clip("A", 0), clip("B", 60)] }] });
  writeFileSync(path.join(project.path, "internals", "transcript.json"), JSON.stringify({ requests: [], session: { final_mp4: final } }));

  browser = await launchGlBrowser();
  page = await browser.context.newPage();
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${project.id}` });
  await waitForWorkspace(page, project.id);
  await page.locator(".preview-box canvas").waitFor({ timeout: 15_000 });
});

after(async () => {
  await closeSuite({ socket, browser, engine }, false);
});

const readout = () => page.getByTestId("preview-timecode").textContent();
const video = () => page.locator("video.program-rendered").evaluate((v) => v.currentTime);
const currentFrame = async () => (await socket.invoke("tool_run", { projectId, name: "get_timeline", args: {} })).current_frame;
const keys = async (...pressed) => {
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  for (const key of pressed) await page.keyboard.press(key);
};
/** The readout reads `text`, and the tools read `frame` once the page has told the engine. */
const shows = async (what, text, frame) => {
  await eventually(async () => (await readout()) === text, { timeoutMs: 15_000, what: `${what}: the readout ${text} (${await readout()})` });
  if (frame !== undefined) await eventually(async () => (await currentFrame()) === frame, { timeoutMs: 10_000, what: `${what}: current_frame ${frame}` });
};

test("Rendered mode plays, seeks and ends within the render; Live takes the timeline's range back", async () => {
  await page.getByRole("button", { name: "Rendered", exact: true }).click();
  await shows("the render's length", "0.00s / 8.00s");
  await seekMonitor(page, 6);
  await shows("a slider seek past the timeline's end", "6.00s / 8.00s", 120);
  await eventually(async () => Math.abs((await video()) - 6) < 0.1, { what: "the video sought to 6 s" });
  await keys("Home", "End");
  await shows("End", "8.00s / 8.00s", 120);
  await eventually(async () => (await video()) > 7.9, { what: "the video at its end" });
  // A frame's step back moves the picture with the readout.
  await keys("ArrowLeft");
  await shows("a step back from the end", "7.97s / 8.00s", 120);
  await eventually(async () => Math.abs((await video()) - 239 / 30) < 0.01, { what: `the video a frame back (${await video()})` });
  // Paused at the end, play starts again from 0.
  await keys("End", "Space");
  await eventually(async () => page.locator("video.program-rendered").evaluate((v) => !v.paused && v.currentTime < 7), { what: "the render playing again from its start" });
  await keys("Space", "End");
  await shows("End again", "8.00s / 8.00s", 120);
  await page.getByRole("button", { name: "Live", exact: true }).click();
  await shows("back to Live", "4.00s / 4.00s", 120);
});

test("a cut of the timeline under a parked playhead brings it back to the new end", async () => {
  await keys("End");
  await shows("End", "4.00s / 4.00s", 120);
  const cut = await socket.invoke("tool_run", { projectId, name: "remove_clips", args: { clip_ids: ["B"] } });
  assert.notEqual(cut.ok, false, JSON.stringify(cut));
  await shows("after the cut", "2.00s / 2.00s", 60);
  await socket.invoke("tool_run", { projectId, name: "undo", args: {} });
  await shows("after the undo", "2.00s / 4.00s", 60);
  // On a timeline with no clips the keys keep the playhead at its single frame.
  await socket.invoke("tool_run", { projectId, name: "remove_clips", args: { clip_ids: ["A", "B"] } });
  await keys("Shift+ArrowRight", "Shift+ArrowRight", "End");
  await eventually(async () => (await currentFrame()) === 0, { timeoutMs: 10_000, what: "current_frame 0 on an empty timeline" });
});
