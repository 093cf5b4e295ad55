// The manual editor against `reelkite --no-window`: real pointer gestures and keys on a project
// made through the engine. After each edit timeline.json holds the change, and one undo (Ctrl+Z)
// puts back exactly what was there.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test as nodeTest } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { closeSuite, eventually, waitForWorkspace, watchProblems } from "./lib/ui.mjs";
import { findTimeline } from "./lib/paths.mjs";

let engine;
let browser;
let page;
let socket;
let problems = [];
let failures = 0;
let timelinePath;
let projectId;

function test(name, body) {
  nodeTest(name, async (t) => {
    try {
      await body(t);
    } catch (error) {
      failures += 1;
      throw error;
    }
  });
}

// Seeded as the engine writes them back (source_out and every track's z filled in), so the first
// undo's file compares equal to the seed.
const video = (id, tin, tout, sin) => ({
  id,
  kind: "video",
  media_ref: `${id.toLowerCase()}.mp4`,
  source_in: sin,
  source_out: sin + tout - tin,
  timeline_in: tin,
  timeline_out: tout,
});

//   v2                                                                  | E 400..430 (real 3 s file) |
//   v1 | A 0..60 | B 60..120 | C 120..180 |   gap   | D 240..300 (crossfade in, 10) |
//   a1 | M 0..60, one volume key at 30 |
// v2 also holds G 500..530 and F 540..570, whose media the catalog lists as still being generated
// and as failed.
function seed(file) {
  const doc = JSON.parse(readFileSync(file, "utf8"));
  // A real 90-frame source, so the panel's trims meet the probed end of the footage.
  const library = path.join(path.dirname(path.dirname(file)), "library");
  mkdirSync(library, { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=3", "-pix_fmt", "yuv420p", path.join(library, "bars.mp4")]);
  const d = { ...video("D", 240, 300, 0), transition_in: { kind: "crossfade", duration: 10 } };
  const e = { id: "E", kind: "video", media_ref: "library/bars.mp4", source_in: 0, source_out: 30, timeline_in: 400, timeline_out: 430 };
  const m = { id: "M", kind: "audio", media_ref: "m.wav", source_in: 0, source_out: 60, timeline_in: 0, timeline_out: 60, volume: [{ t: 30, v: 1 }] };
  doc.tracks = [
    { id: "v1", kind: "video", z: 0, clips: [video("A", 0, 60, 0), video("B", 60, 120, 100), video("C", 120, 180, 0), d] },
    { id: "v2", kind: "video", z: 1, clips: [e, pending("G", "gen_g", 500), pending("F", "gen_f", 540)] },
    { id: "a1", kind: "audio", z: 2, clips: [m] },
  ];
  writeFileSync(file, JSON.stringify(doc, null, 2));
  writeCatalog(file, [
    { id: "gen_g", filename: "g.mp4", path: "library/gen_g.mp4", kind: "video", status: "generating" },
    { id: "gen_f", filename: "f.mp4", path: "library/gen_f.mp4", kind: "video", status: "failed", error: "generation failed" },
  ]);
}

const pending = (id, ref, tin) => ({ id, kind: "video", media_ref: ref, source_in: 0, source_out: 30, timeline_in: tin, timeline_out: tin + 30 });

/** Replaces the rows of the project's library catalog (internals/library.json beside the timeline). */
function writeCatalog(timelineFile, rows) {
  const file = path.join(path.dirname(timelineFile), "library.json");
  let catalog = { version: 1, clips: [], folders: [] };
  try {
    catalog = JSON.parse(readFileSync(file, "utf8"));
  } catch {
    // No catalog yet: the engine writes one at the first import.
  }
  writeFileSync(file, JSON.stringify({ ...catalog, clips: rows }, null, 2));
}

function readTimeline() {
  return JSON.parse(readFileSync(timelinePath, "utf8"));
}

/** What an edit may change, per clip: enough to tell any two states of this suite apart. */
function shape(doc) {
  return doc.tracks.map((t) => ({
    id: t.id,
    z: t.z ?? null,
    clips: t.clips.map((c) => ({
      id: c.id,
      in: c.timeline_in,
      out: c.timeline_out,
      src: c.source_in,
      srcOut: c.source_out ?? null,
      opacity: c.opacity ?? null,
      fade: c.fade ?? null,
      volume: c.volume ?? null,
      transition: c.transition_in?.duration ?? null,
    })),
  }));
}

function clip(doc, id) {
  for (const t of doc.tracks) for (const c of t.clips) if (c.id === id) return { ...c, track: t.id };
  return null;
}

/** Runs an edit, waits for the file to hold it, checks it, then undoes it with Ctrl+Z. */
async function editThenUndo(what, gesture, check) {
  const baseline = shape(readTimeline());
  await gesture();
  const changed = await eventually(
    () => {
      const doc = readTimeline();
      return JSON.stringify(shape(doc)) !== JSON.stringify(baseline) ? doc : null;
    },
    { what: `${what} to reach timeline.json` },
  );
  check(changed);
  await page.keyboard.press("Control+z");
  await eventually(() => JSON.stringify(shape(readTimeline())) === JSON.stringify(baseline), {
    what: `one undo to revert ${what}`,
  }).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(shape(readTimeline()))} against ${JSON.stringify(baseline)}`);
  });
  // The file is written before the panel has redrawn from the undo's publication; the next
  // gesture must start from the redrawn clips.
  await page.waitForTimeout(400);
}

async function box(id) {
  const b = await page.locator(`[data-clip-id="${id}"]`).boundingBox();
  assert.ok(b, `clip ${id} is drawn`);
  return b;
}

async function drag(from, to, { steps = 8, modifiers = [] } = {}) {
  for (const m of modifiers) await page.keyboard.down(m);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
  for (const m of modifiers) await page.keyboard.up(m);
}

const FRAME_PX = 40 / 30; // default zoom 40 px/s at 30 fps

before(async () => {
  engine = await startEngine();
  browser = await launchBrowser();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const { id } = await socket.invoke("project_create", { name: "Manual edits", aspect: "16:9" });
  projectId = id;
  timelinePath = findTimeline(engine.dataDir, id);
  assert.ok(timelinePath, "the new project has a timeline file");
  seed(timelinePath);
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  problems = watchProblems(page);
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${id}` });
  await waitForWorkspace(page, id);
  await page.locator('[data-clip-id="D"]').waitFor();
});

after(async () => {
  await closeSuite({ socket, browser, engine }, failures > 0);
});

test("a drag moves a clip once, on release", async () => {
  const d = await box("D");
  await editThenUndo(
    "the move",
    () => drag({ x: d.x + d.width / 2, y: d.y + d.height / 2 }, { x: d.x + d.width / 2 + 40, y: d.y + d.height / 2 }),
    (doc) => {
      const moved = clip(doc, "D");
      assert.ok(Math.abs(moved.timeline_in - (240 + 40 / FRAME_PX)) <= 1, `D starts at ${moved.timeline_in}`);
      assert.equal(moved.timeline_out - moved.timeline_in, 60);
      assert.equal(clip(doc, "C").timeline_in, 120);
    },
  );
});

test("trim and ripple trim from a clip's edge", async () => {
  const a = await box("A");
  const edge = { x: a.x + a.width - 3, y: a.y + a.height / 2 };
  await editThenUndo(
    "the trim",
    () => drag(edge, { x: a.x + 45 * FRAME_PX, y: edge.y }),
    (doc) => {
      assert.ok(Math.abs(clip(doc, "A").timeline_out - 45) <= 1);
      assert.equal(clip(doc, "B").timeline_in, 60, "a plain trim leaves the neighbour");
    },
  );
  // The undo reaches the file before the panel redraws; drag once the clip is back at its length.
  await eventually(async () => Math.abs((await box("A")).width - a.width) < 1, {
    what: "the panel to redraw the untrimmed clip",
  });
  await editThenUndo(
    "the ripple trim",
    () => drag(edge, { x: a.x + 45 * FRAME_PX, y: edge.y }, { modifiers: ["Shift"] }),
    (doc) => {
      const out = clip(doc, "A").timeline_out;
      assert.ok(Math.abs(out - 45) <= 1);
      assert.equal(clip(doc, "B").timeline_in, out, "the rest of the track follows");
      assert.equal(clip(doc, "D").timeline_in, 240 - (60 - out));
    },
  );
});

test("roll, slip and slide tools", async () => {
  const b = await box("B");
  const mid = { x: b.x + 20, y: b.y + b.height / 2 };
  await page.keyboard.press("n");
  await editThenUndo(
    "the roll",
    () => drag(mid, { x: mid.x + 20, y: mid.y }),
    (doc) => {
      const cut = clip(doc, "A").timeline_out;
      assert.ok(Math.abs(cut - 75) <= 1);
      assert.equal(clip(doc, "B").timeline_in, cut);
      assert.equal(clip(doc, "B").timeline_out, 120);
    },
  );
  await page.keyboard.press("y");
  await editThenUndo(
    "the slip",
    () => drag(mid, { x: mid.x + 20, y: mid.y }),
    (doc) => {
      assert.equal(clip(doc, "B").timeline_in, 60);
      assert.ok(Math.abs(clip(doc, "B").source_in - 115) <= 1);
    },
  );
  await page.keyboard.press("u");
  await editThenUndo(
    "the slide",
    () => drag(mid, { x: mid.x + 20, y: mid.y }),
    (doc) => {
      const b2 = clip(doc, "B");
      assert.ok(Math.abs(b2.timeline_in - 75) <= 1);
      assert.equal(clip(doc, "A").timeline_out, b2.timeline_in);
      assert.equal(clip(doc, "C").timeline_in, b2.timeline_out);
    },
  );
  await page.keyboard.press("v");
});

test("split at the playhead, marquee select, copy and paste", async () => {
  const ruler = await page.getByRole("slider", { name: "timeline scrubber" }).boundingBox();
  const a = await box("A");
  // The playhead to frame 30, then the clip selected and cut there.
  await page.mouse.click(a.x + 30 * FRAME_PX, ruler.y + ruler.height / 2);
  await page.mouse.click(a.x + 10, a.y + a.height / 2);
  await editThenUndo(
    "the split",
    () => page.keyboard.press("Control+k"),
    (doc) => {
      const v1 = doc.tracks.find((t) => t.id === "v1").clips;
      assert.equal(v1.length, 5);
      assert.equal(clip(doc, "A").timeline_out, 30);
      assert.ok(v1.some((c) => c.timeline_in === 30 && c.timeline_out === 60));
    },
  );

  // A sweep from the empty v2 lane over A and B selects both, and nothing else.
  const b = await box("B");
  await drag({ x: a.x + 20, y: a.y - 30 }, { x: b.x + 20, y: b.y + 10 });
  await eventually(async () => (await page.locator(".tl-clip.selected").count()) === 2, { what: "the marquee selection" });
  assert.deepEqual(
    await page.locator(".tl-clip.selected").evaluateAll((els) => els.map((e) => e.dataset.clipId).sort()),
    ["A", "B"],
  );

  // Copy C, move the playhead to frame 400 and paste there.
  const c = await box("C");
  await page.mouse.click(c.x + 10, c.y + c.height / 2);
  await page.keyboard.press("Control+c");
  await page.mouse.click(a.x + 400 * FRAME_PX, ruler.y + ruler.height / 2);
  await editThenUndo(
    "the paste",
    () => page.keyboard.press("Control+v"),
    (doc) => {
      const v1 = doc.tracks.find((t) => t.id === "v1").clips;
      const pasted = v1.find((x) => !["A", "B", "C", "D"].includes(x.id));
      assert.ok(pasted, "a new clip");
      assert.ok(Math.abs(pasted.timeline_in - 400) <= 1);
      assert.equal(pasted.timeline_out - pasted.timeline_in, 60);
    },
  );
});

test("a click on a gap selects it and Delete closes it", async () => {
  const c = await box("C");
  await page.mouse.click(c.x + c.width + 30 * FRAME_PX, c.y + c.height / 2);
  await page.getByLabel("selected gap").waitFor();
  await editThenUndo(
    "the ripple delete of the gap",
    () => page.keyboard.press("Delete"),
    (doc) => {
      assert.equal(clip(doc, "D").timeline_in, 180);
      assert.equal(clip(doc, "C").timeline_out, 180);
    },
  );
});

test("keyframes: add from the inspector and drag one in the lane", async () => {
  const a = await box("A");
  const ruler = await page.getByRole("slider", { name: "timeline scrubber" }).boundingBox();
  await page.mouse.click(a.x + 15 * FRAME_PX, ruler.y + ruler.height / 2);
  await page.mouse.click(a.x + 30, a.y + a.height / 2);
  const inspector = page.getByRole("region", { name: "Inspector" });
  await editThenUndo(
    "the first key",
    () => inspector.getByRole("button", { name: "keyframe opacity", exact: true }).click(),
    (doc) => assert.deepEqual(clip(doc, "A").opacity, [{ t: 15, v: 1 }]),
  );

  await inspector.getByRole("button", { name: "keyframe opacity", exact: true }).click();
  await eventually(() => Array.isArray(clip(readTimeline(), "A").opacity), { what: "the key to be written" });
  const key = inspector.getByRole("button", { name: "Opacity keyframe at 15" });
  const kb = await key.boundingBox();
  const track = await inspector.getByRole("group", { name: "Opacity keyframes" }).boundingBox();
  await editThenUndo(
    "the key drag",
    () => drag({ x: kb.x + kb.width / 2, y: kb.y + kb.height / 2 }, { x: track.x + track.width * 0.75, y: kb.y + kb.height / 2 }),
    (doc) => {
      const keys = clip(doc, "A").opacity;
      assert.equal(keys.length, 1);
      assert.ok(Math.abs(keys[0].t - 45) <= 1, `the key moved to ${keys[0].t}`);
      assert.equal(keys[0].v, 1);
    },
  );
  await page.keyboard.press("Control+z");
  await eventually(() => clip(readTimeline(), "A").opacity === undefined, { what: "the keys to be undone" });
});

test("an inspector field commits once, on Enter", async () => {
  const a = await box("A");
  await page.mouse.click(a.x + 30, a.y + a.height / 2);
  const inspector = page.getByRole("region", { name: "Inspector" });
  await editThenUndo(
    "the typed opacity",
    async () => {
      await inspector.getByRole("spinbutton", { name: "opacity" }).click();
      const field = inspector.getByRole("textbox", { name: "opacity" });
      await field.fill("0.5");
      await field.press("Enter");
    },
    (doc) => assert.equal(clip(doc, "A").opacity, 0.5),
  );
});

test("fade knobs, volume keys and a transition's grip", async () => {
  // A fade-in dragged from its knob to frame 30 (Shift: no snapping).
  const a = await box("A");
  await editThenUndo(
    "the fade-in",
    () => drag({ x: a.x + 13, y: a.y + 4 }, { x: a.x + 30 * FRAME_PX, y: a.y + 4 }, { modifiers: ["Shift"] }),
    (doc) => {
      const fade = clip(doc, "A").fade;
      assert.ok(Math.abs(fade.in - 30) <= 1, `fade in ${fade.in}`);
      assert.equal(fade.out ?? 0, 0);
    },
  );

  // The only volume key, dragged to frame 45 and above the band's top: one key, gain 2.
  const key = await page.locator('[data-clip-id="M"] [data-volkey="30"]').boundingBox();
  const m = await box("M");
  await editThenUndo(
    "the volume key drag",
    () => drag({ x: key.x + key.width / 2, y: key.y + key.height / 2 }, { x: m.x + 45 * FRAME_PX, y: m.y - 10 }, { modifiers: ["Shift"] }),
    (doc) => {
      const keys = clip(doc, "M").volume;
      assert.equal(keys.length, 1);
      assert.ok(Math.abs(keys[0].t - 45) <= 1, `key at ${keys[0].t}`);
      assert.equal(keys[0].v, 2);
    },
  );
  await eventually(async () => (await page.locator('[data-clip-id="M"] [data-volkey="30"]').count()) === 1, { what: "the key to be redrawn" });

  // Ctrl+click on the band adds a key at the unity line and keeps the selection as it was.
  await editThenUndo(
    "the added volume key",
    async () => {
      await page.keyboard.down("Control");
      await page.mouse.click(m.x + 10 * FRAME_PX, m.y + m.height / 2);
      await page.keyboard.up("Control");
    },
    (doc) => {
      const keys = clip(doc, "M").volume;
      assert.deepEqual(keys.map((k) => k.t), [10, 30]);
      assert.ok(Math.abs(keys[0].v - 1) < 0.1, `gain ${keys[0].v}`);
    },
  );

  // The crossfade into D: its right grip pulled out to 40 frames wide.
  const grip = await page.getByLabel("transition resize end").boundingBox();
  const d = await box("D");
  await editThenUndo(
    "the transition resize",
    () => drag({ x: grip.x + grip.width / 2, y: grip.y + grip.height / 2 }, { x: d.x + 20 * FRAME_PX, y: grip.y + grip.height / 2 }),
    (doc) => assert.ok(Math.abs(clip(doc, "D").transition_in.duration - 40) <= 2, `duration ${clip(doc, "D").transition_in.duration}`),
  );
});

test("a trim stops at the end of the footage", async () => {
  // E plays frames 0..30 of a 90-frame file: however far its tail is pulled, it ends at 490.
  const e = await box("E");
  await editThenUndo(
    "the bounded trim",
    async () => {
      // Held past the end for a moment: the ghost stops there once the probe has answered.
      await page.mouse.move(e.x + e.width - 3, e.y + e.height / 2);
      await page.mouse.down();
      await page.mouse.move(e.x + 120 * FRAME_PX, e.y + e.height / 2, { steps: 12 });
      await page.waitForTimeout(500);
      await page.mouse.move(e.x + 130 * FRAME_PX, e.y + e.height / 2, { steps: 4 });
      await page.mouse.up();
    },
    (doc) => {
      const trimmed = clip(doc, "E");
      assert.equal(trimmed.timeline_out, 490);
      assert.equal(trimmed.source_out, 90);
    },
  );
});

test("tracks: add, delete, restack", async () => {
  await editThenUndo(
    "the added track",
    () => page.getByRole("button", { name: "add audio track" }).click(),
    (doc) => {
      assert.equal(doc.tracks.length, 4);
      assert.deepEqual(doc.tracks[3], { ...doc.tracks[3], id: "a2", kind: "audio" });
    },
  );

  // Deleting a track that holds clips asks first; declining keeps it.
  await page.getByRole("button", { name: "delete v2" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "No" }).click();
  assert.equal(readTimeline().tracks.length, 3);
  await editThenUndo(
    "the deleted track",
    async () => {
      await page.getByRole("button", { name: "delete v2" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Yes" }).click();
    },
    (doc) => assert.deepEqual(doc.tracks.map((t) => t.id), ["v1", "a1"]),
  );

  // v1's header dropped on v2's row: the two swap their z values in one edit. The whole strip but
  // its buttons takes the press: on the label, and on the empty stretch between label and buttons.
  const v1 = await page.locator('[data-header-of="v1"] .tl-header-label').boundingBox();
  const v2 = await page.locator('[data-header-of="v2"] .tl-header-label').boundingBox();
  const v1Buttons = await page.locator('[data-header-of="v1"] .tl-header-flags').boundingBox();
  const empty = (v1.x + v1.width + v1Buttons.x) / 2;
  assert.ok(v1Buttons.x - (v1.x + v1.width) > 40, "the strip has an empty stretch");
  for (const [where, x] of [
    ["label", v1.x + 10],
    ["empty stretch", empty],
  ]) {
    await editThenUndo(
      `the restack from the strip's ${where}`,
      () => drag({ x, y: v1.y + v1.height / 2 }, { x: v2.x + 10, y: v2.y + v2.height / 2 }),
      (doc) => {
        assert.equal(doc.tracks.find((t) => t.id === "v1").z, 1);
        assert.equal(doc.tracks.find((t) => t.id === "v2").z, 0);
      },
    );
  }
});

test("presses at the panel's left edge act on the timeline, not on the divider beside it", async () => {
  const divider = await page.locator("#tavro-layout-v3 > [data-separator]").first().boundingBox();
  const libraryWidth = () => page.locator("#library").evaluate((el) => el.getBoundingClientRect().width);
  const width = await libraryWidth();
  const a = await box("A");
  // Frame 0 lies within a few pixels of the divider between the library and the centre.
  assert.ok(a.x - (divider.x + divider.width) < 3, `frame 0 at ${a.x}, the divider ends at ${divider.x + divider.width}`);
  const ruler = await page.getByRole("slider", { name: "timeline scrubber" }).boundingBox();
  const clock = page.getByLabel("playhead time");
  for (const frame of [0, 1]) {
    const x = a.x + frame * FRAME_PX + 0.5;
    // The ruler: a scrub that follows the pointer from the press.
    await drag({ x, y: ruler.y + ruler.height / 2 }, { x: a.x + 30 * FRAME_PX + 0.5, y: ruler.y + ruler.height / 2 });
    await eventually(async () => (await clock.textContent()) === "00:00:01:00", { what: `the scrub from frame ${frame}` });
    await drag({ x: a.x + 30 * FRAME_PX + 0.5, y: ruler.y + ruler.height / 2 }, { x, y: ruler.y + ruler.height / 2 });
    await eventually(async () => (await clock.textContent()) === `00:00:00:0${frame}`, { what: `the scrub back to frame ${frame}` });
    // A's head: a trim.
    await editThenUndo(
      `the head trim pressed at frame ${frame}`,
      () => drag({ x, y: a.y + a.height / 2 }, { x: a.x + 20 * FRAME_PX, y: a.y + a.height / 2 }),
      (doc) => {
        assert.ok(Math.abs(clip(doc, "A").timeline_in - 20) <= 1, `A starts at ${clip(doc, "A").timeline_in}`);
        assert.equal(clip(doc, "A").timeline_out, 60);
      },
    );
    await eventually(async () => Math.abs((await box("A")).width - a.width) < 1, { what: "the panel to redraw the untrimmed clip" });
  }
  assert.equal(await libraryWidth(), width, "the panels kept their sizes");
  await page.keyboard.press("Home");
});

test("row-height bars resize the rows of their kind; a double click resets", async () => {
  const audio = page.getByRole("slider", { name: "audio track height" });
  const videoBar = page.getByRole("slider", { name: "video track height" });
  const bar = await audio.boundingBox();
  const m = await box("M");
  const a = await box("A");
  const x = bar.x + bar.width / 2;

  // A press at the top sets the largest factor at once: the audio lane grows from 38 to 114.
  await page.mouse.click(x, bar.y + 1);
  await eventually(async () => Math.abs((await box("M")).height - (m.height + 76)) <= 2, { what: "the audio row to grow" });
  assert.ok(Number(await audio.getAttribute("aria-valuenow")) >= 298, "the top of the bar is the largest factor");
  assert.equal((await box("A")).height, a.height, "video rows keep their height");

  // The bar follows a held pointer to its bottom: the smallest factor, a 19-pixel lane.
  const top = await audio.boundingBox();
  await drag({ x, y: top.y + 1 }, { x, y: top.y + top.height + 30 });
  await eventually(async () => Math.abs((await box("M")).height - (m.height - 19)) <= 2, { what: "the audio row to shrink" });
  assert.equal(Number(await audio.getAttribute("aria-valuenow")), 50);

  // The factor is view state: an edit and its undo leave it as it is.
  const d = await box("D");
  await editThenUndo(
    "a move with short audio rows",
    () => drag({ x: d.x + d.width / 2, y: d.y + d.height / 2 }, { x: d.x + d.width / 2 + 40, y: d.y + d.height / 2 }),
    () => undefined,
  );
  assert.equal(Number(await audio.getAttribute("aria-valuenow")), 50);

  await audio.dblclick();
  await eventually(async () => Math.abs((await box("M")).height - m.height) <= 1, { what: "the audio row to reset" });
  assert.equal(Number(await videoBar.getAttribute("aria-valuenow")), 100);
  assert.deepEqual(problems, []);
});

test("clips whose media is not ready say so, and follow the catalog", async () => {
  await page.locator('[data-clip-id="G"] .clip-thumb-generating').waitFor();
  assert.equal((await page.locator('[data-clip-id="G"] .clip-thumb').innerText()).trim(), "Generating…");
  assert.equal((await page.locator('[data-clip-id="F"] .clip-thumb').innerText()).trim(), "Generation failed");
  assert.equal(await page.locator('[data-clip-id="E"] .clip-thumb-generating, [data-clip-id="E"] .clip-thumb-failed').count(), 0);

  // G's media lands; the next library change (here an import) redraws the clip without the label.
  writeCatalog(timelinePath, [
    { id: "gen_g", filename: "g.mp4", path: "library/gen_g.mp4", kind: "video" },
    { id: "gen_f", filename: "f.mp4", path: "library/gen_f.mp4", kind: "video", status: "failed", error: "generation failed" },
  ]);
  const still = path.join(engine.dataDir, "ready-still.png");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:size=64x36", "-frames:v", "1", still]);
  await socket.invoke("library_import_paths", { projectId, paths: [still], mode: "link" });
  await page.locator('[data-clip-id="G"] .clip-thumb-generating').waitFor({ state: "detached" });
  await page.locator('[data-clip-id="F"] .clip-thumb-failed').waitFor();
  assert.deepEqual(problems, []);
});

test("the panel and the inspector as drawn (REELKITE_SCREENS=<folder> keeps screenshots)", async () => {
  const folder = process.env.REELKITE_SCREENS;
  const a = await box("A");
  await page.mouse.click(a.x + 30, a.y + a.height / 2);
  await page.getByRole("region", { name: "Inspector" }).getByText("Transform").waitFor();
  if (folder) {
    await page.screenshot({ path: path.join(folder, "editor-chromium.png") });
    await page.getByRole("region", { name: "Timeline" }).screenshot({ path: path.join(folder, "timeline-chromium.png") });
    await page.getByRole("region", { name: "Inspector" }).screenshot({ path: path.join(folder, "inspector-chromium.png") });
  }
  assert.equal(await page.locator(".tl-clip.selected").count(), 1);
});

test("keys pick tools and toggles from one table; a gesture cut short still ends", async () => {
  for (const [key, tool] of [
    ["c", "razor tool"],
    ["y", "slip tool"],
    ["Escape", "pointer tool"],
  ]) {
    await page.keyboard.press(key);
    assert.equal(await page.getByRole("button", { name: tool }).getAttribute("aria-pressed"), "true");
  }
  await page.keyboard.press("s");
  assert.equal(await page.getByRole("button", { name: "snapping" }).getAttribute("aria-pressed"), "false");
  await page.keyboard.press("s");

  // A drag whose pointer is cancelled writes nothing and leaves the panel live.
  const d = await box("D");
  const before = JSON.stringify(shape(readTimeline()));
  await page.mouse.move(d.x + 20, d.y + 10);
  await page.mouse.down();
  await page.mouse.move(d.x + 60, d.y + 10, { steps: 4 });
  await page.evaluate(() => window.dispatchEvent(new PointerEvent("pointercancel", { pointerId: 1 })));
  await page.mouse.up();
  await page.locator(".tl-ghost").waitFor({ state: "detached" });
  assert.equal(JSON.stringify(shape(readTimeline())), before);
  assert.deepEqual(problems, []);
});

test("the background menu and the zoom navigator", async () => {
  const ruler = await page.getByRole("slider", { name: "timeline scrubber" }).boundingBox();
  await drag({ x: ruler.x + 40, y: ruler.y + 10 }, { x: ruler.x + 120, y: ruler.y + 10 }, { modifiers: ["Shift"] });
  await page.getByLabel("marked range").waitFor();
  await page.mouse.click(ruler.x + 60, ruler.y + 10, { button: "right" });
  await page.getByRole("menuitem", { name: "Clear range" }).click();
  await page.getByLabel("marked range").waitFor({ state: "detached" });

  // Pulling the navigator's right grip to the bar's middle zooms in.
  const before = await page.evaluate(() => document.querySelector(".tl-content").getBoundingClientRect().width);
  const thumb = page.getByRole("scrollbar", { name: "timeline zoom" });
  const end = await page.getByLabel("zoom end").boundingBox();
  const bar = await page.locator(".tl-zoombar").boundingBox();
  const width = Number(await thumb.getAttribute("aria-valuenow"));
  await drag({ x: end.x + end.width / 2, y: end.y + end.height / 2 }, { x: bar.x + (bar.width * width) / 200, y: end.y + end.height / 2 });
  await eventually(async () => (await page.evaluate(() => document.querySelector(".tl-content").getBoundingClientRect().width)) > before * 1.5, {
    what: "the zoom to grow",
  });
  await page.getByRole("button", { name: "Fit" }).click();
});

test("keys still work after the monitor's time slider, and Alt+arrow without a selection moves the playhead", async () => {
  await page.keyboard.press("Escape");
  const slider = page.getByRole("slider", { name: "preview time" });
  await slider.focus();
  await page.keyboard.press("s");
  assert.equal(await page.getByRole("button", { name: "snapping" }).getAttribute("aria-pressed"), "false");
  await page.keyboard.press("s");
  assert.equal(await page.getByRole("button", { name: "snapping" }).getAttribute("aria-pressed"), "true");

  const scrubber = page.getByRole("slider", { name: "timeline scrubber" });
  await page.keyboard.press("Home");
  for (let i = 0; i < 3; i++) await page.keyboard.press("Alt+Shift+ArrowRight");
  await page.keyboard.press("Alt+ArrowRight");
  await page.keyboard.press("Alt+ArrowRight");
  // 17 frames at 30 fps: the scrubber reads whole seconds, the clock the frames.
  assert.equal(await scrubber.getAttribute("aria-valuenow"), "0");
  assert.equal(await page.getByLabel("playhead time").textContent(), "00:00:00:17");
  await page.keyboard.press("Home");
});

test("a text clip shows its content and typing changes what it shows", async () => {
  await socket.invoke("editor_edit", { projectId, action: "add_track", args: { kind: "text" } });
  const textTrack = await eventually(() => readTimeline().tracks.find((t) => t.kind === "text")?.id, { what: "a text track" });
  const receipt = await socket.invoke("editor_edit", {
    projectId,
    action: "paste",
    args: { clip: { kind: "text", content: [{ text: "Hello" }], timeline_in: 0, timeline_out: 30 }, track_id: textTrack, at: 600 },
  });
  const id = receipt.new_clip_ids[0];
  await page.locator(`[data-clip-id="${id}"]`).waitFor();
  await page.locator(`[data-clip-id="${id}"]`).click();
  const inspector = page.getByRole("region", { name: "Inspector" });
  await inspector.locator(".insp-name", { hasText: "Hello" }).waitFor();
  const field = inspector.getByLabel("text content");
  assert.equal(await field.inputValue(), "Hello");
  await field.fill("Bye");
  await field.press("Enter");
  const written = await eventually(() => clip(readTimeline(), id)?.content?.[0]?.text === "Bye" && clip(readTimeline(), id), { what: "the new text" });
  assert.equal(written.text, undefined);

  // Typed, not yet committed, then a click on another clip: the value lands on the clip it was
  // typed for (a press on the lanes keeps the focus, so no blur comes).
  await field.fill("Bye for now");
  await page.locator('[data-clip-id="A"]').click();
  await inspector.getByRole("spinbutton", { name: "speed" }).waitFor();
  await eventually(() => clip(readTimeline(), id)?.content?.[0]?.text === "Bye for now", { what: "the text typed before the click" });
  await inspector.getByRole("spinbutton", { name: "opacity" }).click();
  await inspector.getByRole("textbox", { name: "opacity" }).fill("0.25");
  await page.locator(`[data-clip-id="${id}"]`).click();
  // A plain value, or the key at the playhead when the property is animated.
  const typed = (v) => v === 0.25 || (Array.isArray(v) && v.some((k) => k.v === 0.25));
  await eventually(() => typed(clip(readTimeline(), "A")?.opacity), { what: "the number typed before the click" }).catch((error) => {
    throw new Error(`${error.message}; A's opacity is ${JSON.stringify(clip(readTimeline(), "A")?.opacity)}`);
  });
});
