// While a menu or popover is open the keys are its alone. With clip A selected and the playhead
// parked, every menu of the editor (the clip menu, the timeline's background menu opened below the
// last track, the keyframe menu, the library's item and panel menus, a menu of the menu bar and the
// chat's mention picker) is opened and one key held down long enough to repeat: Escape, Delete,
// Ctrl+D, Shift+E, Alt+→ or Space (where the key closes the menu, its repeats come after).
// No key edits the timeline, changes the selection, moves the playhead or starts playback; the
// menu closes only where the key closes it. Against `reelkite --no-window`, signed in to the
// fake cloud service so that the mention picker can open.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { signIn, startEngineWithCloud } from "./lib/cloud.mjs";
import { findTimeline } from "./lib/paths.mjs";
import { closeSuite, eventually, waitForWorkspace, watchProblems } from "./lib/ui.mjs";

let cloud;
let engine;
let socket;
let browser;
let page;
let problems = [];
let timelinePath;
let failed = false;

const video = (id, tin, tout, extra = {}) => ({ id, kind: "video", media_ref: "library/bars.mp4", source_in: 0, source_out: tout - tin, timeline_in: tin, timeline_out: tout, ...extra });

before(async () => {
  ({ cloud, engine, socket } = await startEngineWithCloud());
  await signIn(socket);
  const { id } = await socket.invoke("project_create", { name: "Menu keys", aspect: "16:9" });
  timelinePath = findTimeline(engine.dataDir, id);
  const library = path.join(path.dirname(path.dirname(timelinePath)), "library");
  mkdirSync(library, { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=3", "-pix_fmt", "yuv420p", path.join(library, "bars.mp4")]);
  const doc = JSON.parse(readFileSync(timelinePath, "utf8"));
  // Two short tracks leave empty lane space below the last one. A carries two opacity keys.
  doc.tracks = [
    { id: "v1", kind: "video", z: 0, clips: [video("A", 0, 60, { opacity: [{ t: 0, v: 1 }, { t: 30, v: 0.5 }] })] },
    { id: "v2", kind: "video", z: 1, clips: [video("B", 30, 90)] },
  ];
  writeFileSync(timelinePath, JSON.stringify(doc, null, 2));
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 820 });
  problems = watchProblems(page);
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${id}` });
  await waitForWorkspace(page, id);
  await page.locator('[data-clip-id="B"]').waitFor();
  await assistant().getByRole("button", { name: "Send", exact: true }).waitFor();
});

after(async () => {
  await closeSuite({ socket, browser, engine }, failed);
  cloud?.stop();
});

const assistant = () => page.getByRole("region", { name: "Assistant" });
const selected = () => page.locator(".tl-clip.selected").evaluateAll((els) => els.map((el) => el.dataset.clipId));
const clipIds = () => page.locator(".tl-clip[data-clip-id]").evaluateAll((els) => els.map((el) => `${el.dataset.clipId}${el.classList.contains("disabled") ? " (disabled)" : ""}`).sort());
const playhead = () => page.getByLabel("playhead time").textContent();
const playButton = () => page.getByRole("button", { name: /^(play|pause)$/ }).getAttribute("aria-label");

/** A real right-click in the middle of `locator`, or at (dx, dy) from its top left. */
async function rightClick(locator, at) {
  const box = await locator.boundingBox();
  const [x, y] = at ? at(box) : [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.click(x, y, { button: "right" });
}

// Each door opens its menu (A selected) and names it; `closedBy` are the keys that close it. A
// focused menu bar title or @ button is the menu's own control: Space presses it, which closes it.
const DOORS = [
  { door: "clip", open: () => rightClick(page.locator('[data-clip-id="A"]')), menu: () => page.getByRole("menu", { name: "clip options" }), closedBy: ["Escape"] },
  {
    door: "background, below the last track",
    open: async () => {
      const lanes = await page.locator(".tl-lanes").boundingBox();
      const view = await page.locator(".tl-viewport").boundingBox();
      assert.ok(view.y + view.height > lanes.y + lanes.height + 12, "the lanes leave room below the last track");
      await page.mouse.click(lanes.x + 200, lanes.y + lanes.height + 8, { button: "right" });
    },
    menu: () => page.getByRole("menu", { name: "timeline options" }),
    closedBy: ["Escape"],
  },
  {
    door: "keyframe",
    open: () => rightClick(page.getByRole("button", { name: "Opacity keyframe at 30" })),
    menu: () => page.getByRole("menu", { name: "keyframe options" }),
    // Any key pressed outside it closes it.
    closedBy: ["Escape", "Delete", "Control+d", "Shift+E", "Alt+ArrowRight", "Space"],
  },
  { door: "library item", open: () => rightClick(page.locator("[data-lib-path]").first()), menu: () => page.getByRole("menu", { name: "library item" }), closedBy: ["Escape"] },
  {
    door: "library panel",
    open: () => rightClick(page.locator(".lib-panel"), (b) => [b.x + b.width / 2, b.y + b.height - 12]),
    menu: () => page.getByRole("menu", { name: "library", exact: true }),
    closedBy: ["Escape"],
  },
  {
    door: "menu bar",
    open: () => page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click(),
    menu: () => page.getByRole("menu", { name: "Edit", exact: true }),
    closedBy: ["Escape", "Space"],
  },
  {
    door: "mention picker",
    open: () => assistant().getByRole("button", { name: "@", exact: true }).click(),
    menu: () => assistant().getByRole("listbox", { name: "mentions" }),
    closedBy: ["Escape", "Space"],
  },
];

const KEYS = ["Escape", "Delete", "Control+d", "Shift+E", "Alt+ArrowRight", "Space"];

/** Presses `combo` ("Shift+E") and holds its key while the keyboard repeats it twice. */
async function hold(combo) {
  const modifiers = combo.split("+");
  const key = modifiers.pop();
  for (const m of modifiers) await page.keyboard.down(m);
  for (let n = 0; n < 3; n++) await page.keyboard.down(key);
  await page.keyboard.up(key);
  for (const m of modifiers.reverse()) await page.keyboard.up(m);
}

/** Two animation frames: whatever the key set going has been drawn. */
const drawn = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test("a key pressed while a menu is open is the menu's alone", async () => {
  try {
    await page.locator('[data-clip-id="A"]').click();
    await page.getByRole("button", { name: "Opacity keyframe at 30" }).waitFor();
    const start = readFileSync(timelinePath, "utf8");
    const clipsBefore = await clipIds();
    const at = await playhead();
    for (const { door, open, menu, closedBy } of DOORS) {
      for (const key of KEYS) {
        const row = `${door} menu, ${key}`;
        await open();
        await menu().waitFor();
        await hold(key);
        await drawn();
        assert.equal(await menu().count(), closedBy.includes(key) ? 0 : 1, `${row}: the menu ${closedBy.includes(key) ? "closes" : "stays open"}`);
        assert.deepEqual(await selected(), ["A"], `${row}: the selection is kept`);
        assert.deepEqual(await clipIds(), clipsBefore, `${row}: the clips are as they were`);
        assert.equal(await playhead(), at, `${row}: the playhead stays`);
        assert.equal(await playButton(), "play", `${row}: playback does not start`);
        assert.equal(readFileSync(timelinePath, "utf8"), start, `${row}: timeline.json is unchanged`);
        if ((await menu().count()) > 0) {
          await page.keyboard.press("Escape");
          await menu().waitFor({ state: "detached" });
        }
      }
    }
    // With no menu open the same Shift+E does disable A. The engine commits edits in order, so
    // once this one is on disk any edit a key above had set going is there too.
    await page.keyboard.press("Shift+E");
    const after = await eventually(() => {
      const text = readFileSync(timelinePath, "utf8");
      return text !== start ? text : null;
    }, { what: "Shift+E without a menu to reach timeline.json" });
    const clips = JSON.parse(after).tracks.flatMap((t) => t.clips.map((c) => `${c.id}${c.disabled ? " (disabled)" : ""}`)).sort();
    assert.deepEqual(clips, ["A (disabled)", "B"]);
    assert.deepEqual(problems, []);
  } catch (e) {
    failed = true;
    throw e;
  }
});
