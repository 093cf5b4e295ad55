// Direct manipulation on the program picture in headless Chromium: clicking selects the picture
// under the pointer (never a caption), and every drag on the outline, a handle or a crop bar is
// written once, on release, as one undo entry in timeline.json.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { closeSuite, eventually, waitForWorkspace } from "./lib/ui.mjs";
import { launchGlBrowser, makeStill, seekMonitor, writeTimeline } from "../../bench/preview/lib.mjs";

const W = 640;
const H = 360;

let engine;
let browser;
let page;
let socket;
let timelineFile;
let failed = false;

const readTimeline = () => JSON.parse(readFileSync(timelineFile, "utf8"));
const clipOf = (doc, id) => doc.tracks.flatMap((t) => t.clips).find((c) => c.id === id);

before(async () => {
  engine = await startEngine();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const project = await socket.invoke("project_create", { name: "Stage check", aspect: "16:9" });
  const dir = path.join(project.path, "media");
  const { mkdirSync } = await import("node:fs");
  mkdirSync(dir, { recursive: true });
  const still = makeStill(dir, "red.png", `color=c=red:s=${W}x${H}`);
  writeTimeline(project.path, {
    units: "frames",
    canvas: { width: W, height: H, fps: 30 },
    tracks: [
      {
        id: "v1",
        kind: "video",
        z: 0,
        clips: [
          {
            id: "pic",
            kind: "image",
            media_ref: still,
            timeline_in: 0,
            timeline_out: 90,
            // An animated x and a plain y: a drag keys the one and overwrites the other.
            transform: { position: { x: [{ t: 0, v: 0.5 }, { t: 90, v: 0.5 }], y: 0.5 }, scale: 0.5 },
          },
        ],
      },
      {
        id: "t1",
        kind: "text",
        z: 1,
        clips: [{ id: "cap", kind: "text", text: "CAPTION", timeline_in: 0, timeline_out: 90, transform: { position: { x: 0.15, y: 0.1 } }, style: { size: 40, color: "#ffffff" } }],
      },
    ],
  });
  timelineFile = path.join(project.path, "internals", "timeline.json");
  browser = await launchGlBrowser();
  page = await browser.context.newPage();
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${project.id}` });
  await waitForWorkspace(page, project.id);
  await page.getByTestId("stage-overlay").waitFor({ timeout: 15_000 });
  // The overlay works on the editor's timeline: wait until the panel shows the clip.
  await page.locator('[data-clip-id="pic"]').waitFor({ timeout: 15_000 });
  await seekMonitor(page, 1); // frame 30: inside the animation, on no key
  await page.locator('.preview-box[data-drawn-time="1.0000"]').waitFor({ timeout: 15_000 });
});

after(async () => {
  await closeSuite({ socket, browser, engine }, failed);
});

async function guarded(body) {
  try {
    await body();
  } catch (e) {
    failed = true;
    throw e;
  }
}

async function stage() {
  const b = await page.getByTestId("stage-overlay").boundingBox();
  assert.ok(b, "the overlay is laid over the picture");
  return b;
}

async function drag(from, to, { hold } = {}) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 6 });
  if (hold) await hold();
  await page.mouse.up();
}

/** What a stage gesture may change on the clip. */
const placement = (doc) => {
  const c = clipOf(doc, "pic");
  return JSON.stringify({ transform: c.transform, rotate: c.rotate ?? null, crop: c.crop ?? null });
};

/** Runs a gesture that must change the clip, checks it, then one Ctrl+Z must restore it. */
async function editThenUndo(what, gesture, check) {
  const before = placement(readTimeline());
  await gesture();
  const doc = await eventually(() => (placement(readTimeline()) !== before ? readTimeline() : null), { what: `${what} to reach timeline.json` });
  check(doc);
  await page.keyboard.press("Control+z");
  await eventually(() => placement(readTimeline()) === before, { what: `one undo to revert ${what}` });
  await page.waitForTimeout(400);
}

test("a click selects the picture under it, never a caption; a 1-pixel drag writes nothing", () =>
  guarded(async () => {
    const s = await stage();
    const outline = page.getByTestId("stage-outline");
    // The caption is drawn near the top-left, outside the still's box.
    await page.mouse.click(s.x + s.width * 0.15, s.y + s.height * 0.1);
    assert.equal(await outline.count(), 0, "a caption is not grabbable");
    await page.mouse.click(s.x + s.width * 0.5, s.y + s.height * 0.5);
    await outline.waitFor();
    assert.equal(await outline.getAttribute("data-stage-clip"), "pic");
    const ob = await outline.boundingBox();
    assert.ok(Math.abs(ob.width - s.width / 2) < 2 && Math.abs(ob.height - s.height / 2) < 2, `outline ${ob.width}x${ob.height}`);

    const before = readFileSync(timelineFile, "utf8");
    const c = { x: ob.x + ob.width / 2, y: ob.y + ob.height / 2 };
    await drag(c, { x: c.x + 1, y: c.y + 1 });
    await page.waitForTimeout(800);
    assert.equal(readFileSync(timelineFile, "utf8"), before, "a click-sized drag is not an edit");

    // Once edits settle the picture is kept as the project's thumbnail, a JPEG.
    const thumb = path.join(path.dirname(timelineFile), "thumbnail.jpg");
    await eventually(() => existsSync(thumb) && readFileSync(thumb).subarray(0, 3).equals(Buffer.from([0xff, 0xd8, 0xff])), {
      timeoutMs: 30_000,
      what: "the project thumbnail",
    });
  }));

test("a move snaps to the centre with a guide and keys the animated axis", () =>
  guarded(async () => {
    const s = await stage();
    const ob = await page.getByTestId("stage-outline").boundingBox();
    const c = { x: ob.x + ob.width / 2, y: ob.y + ob.height / 2 };
    let guided = false;
    await editThenUndo(
      "the move",
      () =>
        drag(c, { x: c.x + 64, y: c.y + 3 }, {
          hold: async () => {
            guided = (await page.locator(".stage-guide.horizontal").count()) === 1;
          },
        }),
      (doc) => {
        const t = clipOf(doc, "pic").transform;
        assert.ok(guided, "the horizontal guide shows while the centre is held");
        assert.equal(t.position.y, 0.5, "near the centre it snaps to it (the snap is 8 pixels of the width on both axes)");
        const keys = t.position.x;
        assert.equal(keys.length, 3, `a key is added (${JSON.stringify(keys)})`);
        assert.equal(keys[1].t, 30);
        assert.ok(Math.abs(keys[1].v - (0.5 + 64 / s.width)) < 0.01, `x ${keys[1].v}`);
        assert.deepEqual([keys[0], keys[2]], [{ t: 0, v: 0.5 }, { t: 90, v: 0.5 }]);
        assert.equal(t.scale, 0.5);
      },
    );
  }));

test("the knob rotates in 15-degree snaps and a crop bar crops", () =>
  guarded(async () => {
    const ob = await page.getByTestId("stage-outline").boundingBox();
    const c = { x: ob.x + ob.width / 2, y: ob.y + ob.height / 2 };
    const knob = await page.getByRole("button", { name: "rotate", exact: true }).boundingBox();
    const k = { x: knob.x + knob.width / 2, y: knob.y + knob.height / 2 };
    const r = Math.hypot(k.x - c.x, k.y - c.y);
    const at = (deg) => ({ x: c.x + r * Math.sin((deg * Math.PI) / 180), y: c.y - r * Math.cos((deg * Math.PI) / 180) });
    await editThenUndo("the rotation", () => drag(k, at(47)), (doc) => assert.equal(clipOf(doc, "pic").rotate, 45));

    await page.getByRole("button", { name: "crop mode" }).click();
    const bar = await page.getByRole("button", { name: "crop left" }).boundingBox();
    const s = await stage();
    const from = { x: bar.x + bar.width / 2, y: bar.y + bar.height / 2 };
    await editThenUndo(
      "the crop",
      () => drag(from, { x: from.x + s.width * 0.1, y: from.y }),
      (doc) => {
        const crop = clipOf(doc, "pic").crop;
        assert.ok(Math.abs(crop.left - 0.1) < 0.01, `crop ${JSON.stringify(crop)}`);
        assert.equal(crop.right, 0);
      },
    );
    await page.getByRole("button", { name: "crop mode" }).click();
  }));
