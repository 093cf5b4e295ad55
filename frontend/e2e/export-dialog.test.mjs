// The export dialog in Chromium against the real engine and ffmpeg: pick the settings, answer the
// save question, watch the render's progress, hide the dialog while the menu bar keeps the
// percentage, rejoin the same render from the badge, cancel it; then a short export runs to the
// end and the dialog names the saved file, which ffprobe reads.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { chooseMenu, eventually, waitForWorkspace, watchProblems } from "./lib/ui.mjs";

let engine;
let browser;
let page;
let socket;
let problems;
const projects = {};

function still(dir, name) {
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1280x720", "-frames:v", "1", file]);
  return file;
}

/** A project whose timeline shows one still for `frames` frames of 720p at 30 fps. */
async function projectWithStill(name, frames) {
  const project = await socket.invoke("project_create", { name, aspect: "16:9" });
  const image = still(path.join(project.path, "media"), "card.png");
  const timeline = {
    units: "frames",
    canvas: { width: 1280, height: 720, fps: 30 },
    tracks: [{ id: "v1", kind: "video", z: 0, clips: [{ id: "card", kind: "image", media_ref: image, timeline_in: 0, timeline_out: frames }] }],
  };
  mkdirSync(path.join(project.path, "internals"), { recursive: true });
  writeFileSync(path.join(project.path, "internals", "timeline.json"), JSON.stringify(timeline, null, 2));
  return project;
}

async function openProject(project) {
  await socket.invoke("route_set", { route: `/p/${project.id}` }, 30_000);
  await waitForWorkspace(page, project.id);
}

const dialog = () => page.getByRole("dialog", { name: "export video", exact: true });
const saveQuestion = () => page.getByRole("dialog").filter({ has: page.getByRole("textbox") });

/** Chooses Export Video, sets the three selects, presses Export and answers the save question. */
async function exportTo(file, { resolution, quality, fps }) {
  await chooseMenu(page, "File", "Export Video (.mp4)…");
  await dialog().waitFor();
  await dialog().getByRole("combobox", { name: "resolution" }).selectOption(resolution);
  await dialog().getByRole("combobox", { name: "quality" }).selectOption(quality);
  await dialog().getByRole("combobox", { name: "frame rate" }).selectOption(fps);
  await dialog().getByRole("button", { name: "Export", exact: true }).click();
  const question = saveQuestion();
  await question.waitFor();
  await question.getByRole("textbox").fill(file);
  await question.getByRole("button", { name: "Save" }).click();
}

before(async () => {
  engine = await startEngine();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  mkdirSync(path.join(engine.root, "home", "Downloads"), { recursive: true });
  projects.long = await projectWithStill("Long render", 30 * 240);
  projects.short = await projectWithStill("Short render", 30 * 2);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 820 });
  problems = watchProblems(page);
  await page.goto(engine.address);
  await openProject(projects.long);
});

after(async () => {
  socket?.close();
  await browser?.close();
  await engine?.stop();
});

test("the dialog offers its settings and the save question starts in Downloads", async () => {
  await chooseMenu(page, "File", "Export Video (.mp4)…");
  await dialog().waitFor();
  assert.equal(await dialog().getByRole("combobox", { name: "resolution" }).inputValue(), "source");
  assert.equal(await dialog().getByRole("combobox", { name: "quality" }).inputValue(), "medium");
  const qualities = await dialog().getByRole("combobox", { name: "quality" }).locator("option").allTextContents();
  assert.deepEqual(qualities, ["High — Near-lossless, large file", "Medium — The usual delivery trade-off", "Low — Small file, visible compression"]);
  const rates = await dialog().getByRole("combobox", { name: "frame rate" }).locator("option").allTextContents();
  assert.deepEqual(rates, ["Same as project", "24 fps", "25 fps", "30 fps", "50 fps", "60 fps"]);

  await dialog().getByRole("button", { name: "Export", exact: true }).click();
  const question = saveQuestion();
  await question.waitFor();
  const offered = await question.getByRole("textbox").inputValue();
  // Named after the project, not its folder (whose name carries an id).
  assert.equal(offered, path.join(engine.root, "home", "Downloads", "Long render.mp4"));
  // Cancelling the question leaves nothing started.
  await question.getByRole("button", { name: "Cancel" }).click();
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  assert.equal(await page.getByRole("button", { name: "export progress" }).count(), 0);
});

test("a long render shows progress, hides behind the menu bar's badge, rejoins and cancels", async () => {
  const out = path.join(engine.root, "long.mp4");
  await exportTo(out, { resolution: "480p", quality: "low", fps: "30" });
  const bar = dialog().getByRole("progressbar", { name: "export progress" });
  await eventually(async () => Number(await bar.getAttribute("aria-valuenow")) > 0, { timeoutMs: 60_000, what: "a reported percentage" });
  assert.match(await dialog().innerText(), /\d+%/);

  // Escape only hides: the render goes on and the badge counts.
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  const badge = page.getByRole("button", { name: "export progress" });
  const first = await eventually(async () => /Exporting (\d+)%/.exec(await badge.innerText()), { what: "the badge percentage" });
  await eventually(async () => {
    const now = /Exporting (\d+)%/.exec(await badge.innerText());
    return now && Number(now[1]) > Number(first[1]);
  }, { timeoutMs: 30_000, what: "the badge to move on" });

  await badge.click();
  await dialog().waitFor();
  assert.ok(Number(await bar.getAttribute("aria-valuenow")) >= Number(first[1]));
  await dialog().getByRole("button", { name: "Cancel render" }).click();
  await eventually(async () => (await dialog().innerText()).includes("Cancelled"), { timeoutMs: 15_000, what: "Cancelled" });
  assert.equal(await badge.count(), 0);
  // Nothing half-written is left where the file belongs, nor beside it.
  assert.equal(existsSync(out), false);
  assert.deepEqual(readdirSync(engine.root).filter((n) => n.startsWith("long.")), []);

  await dialog().getByRole("button", { name: "Close" }).click();
  await dialog().waitFor({ state: "detached" });
});

test("a finished export names the saved file, and reopening offers the settings again", async () => {
  await openProject(projects.short);
  const out = path.join(engine.root, "short cut.mp4");
  await exportTo(out, { resolution: "480p", quality: "high", fps: "" });
  await eventually(async () => (await dialog().innerText()).includes("Done"), { timeoutMs: 60_000, what: "Done" });
  assert.ok((await dialog().innerText()).includes(`Saved to ${out}`));
  assert.equal(await dialog().getByRole("progressbar", { name: "export progress" }).getAttribute("aria-valuenow"), "100");

  const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-print_format", "json", "-show_streams", "-show_format", out], { encoding: "utf8" }));
  const video = probe.streams.find((s) => s.codec_type === "video");
  assert.equal(video.codec_name, "h264");
  assert.equal(video.height, 480);
  // The timeline's two seconds (an end card may follow).
  assert.ok(Number(probe.format.duration) >= 1.9, probe.format.duration);

  // Escape after the end dismisses; opening again shows the form, not the old result.
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  await chooseMenu(page, "File", "Export Video (.mp4)…");
  await dialog().getByRole("combobox", { name: "resolution" }).waitFor();
  // The settings chosen last are kept for the page's life.
  assert.equal(await dialog().getByRole("combobox", { name: "quality" }).inputValue(), "high");
  await dialog().getByRole("button", { name: "Cancel" }).click();
  assert.deepEqual(problems, []);
});
