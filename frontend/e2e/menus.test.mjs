// Every menu of the editor lies inside the window at its default size (1280×820): the clip menu of
// a clip on the lowest track, the timeline's background menu, the library's panel and item menus,
// the keyframe menu and the menu bar's menus, each opened at the pointer near every edge and
// corner of the window, and by real right-clicks where users meet them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngine } from "./lib/engine.mjs";
import { findTimeline } from "./lib/paths.mjs";
import { openSocket } from "./lib/socket.mjs";
import { closeSuite, waitForWorkspace, watchProblems } from "./lib/ui.mjs";

const W = 1280;
const H = 820;

let engine;
let browser;
let page;
let socket;
let problems = [];
let stderrOnFail = false;

const video = (id, tin, tout, extra = {}) => ({ id, kind: "video", media_ref: "library/bars.mp4", source_in: 0, source_out: tout - tin, timeline_in: tin, timeline_out: tout, ...extra });

before(async () => {
  engine = await startEngine();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const { id } = await socket.invoke("project_create", { name: "Menus", aspect: "16:9" });
  const timelinePath = findTimeline(engine.dataDir, id);
  const library = path.join(path.dirname(path.dirname(timelinePath)), "library");
  mkdirSync(library, { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=3", "-pix_fmt", "yuv420p", path.join(library, "bars.mp4")]);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3", path.join(library, "tone.wav")]);
  const doc = JSON.parse(readFileSync(timelinePath, "utf8"));
  // A carries two opacity keys (the keyframe lane shows them); M is on the lowest row, a1.
  doc.tracks = [
    { id: "v1", kind: "video", z: 0, clips: [video("A", 0, 60, { opacity: [{ t: 0, v: 1 }, { t: 30, v: 0.5 }] })] },
    { id: "v2", kind: "video", z: 1, clips: [video("B", 30, 90)] },
    { id: "v3", kind: "video", z: 2, clips: [video("C", 0, 90)] },
    { id: "a1", kind: "audio", z: 3, clips: [{ id: "M", kind: "audio", media_ref: "library/tone.wav", source_in: 0, source_out: 90, timeline_in: 0, timeline_out: 90 }] },
  ];
  writeFileSync(timelinePath, JSON.stringify(doc, null, 2));
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: W, height: H });
  problems = watchProblems(page);
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${id}` });
  await waitForWorkspace(page, id);
  await page.locator('[data-clip-id="M"]').waitFor();
});

after(async () => {
  await closeSuite({ socket, browser, engine }, stderrOnFail);
});

/** The open menu's box and each of its items' boxes that do not lie wholly inside the window. */
async function outside(menuName) {
  const menu = page.getByRole("menu", { name: menuName, exact: true });
  await menu.waitFor();
  const boxes = await menu.evaluate((el) =>
    [el, ...el.querySelectorAll('[role^="menuitem"]')].map((e) => {
      const r = e.getBoundingClientRect();
      return { what: e.getAttribute("aria-label") ?? e.textContent.trim(), left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    }),
  );
  assert.ok(boxes.length > 1, `${menuName} has items`);
  return boxes.filter((b) => b.left < 0 || b.top < 0 || b.right > W || b.bottom > H);
}

async function expectInside(menuName, where) {
  const bad = await outside(menuName);
  if (bad.length > 0) stderrOnFail = true;
  assert.deepEqual(bad, [], `${menuName} opened ${where}: parts outside the ${W}×${H} window`);
}

async function closeMenu(menuName) {
  await page.keyboard.press("Escape");
  await page.getByRole("menu", { name: menuName, exact: true }).waitFor({ state: "detached" });
}

/** A right-click on `target` as if the pointer were at (x, y) of the window. */
async function contextMenuAt(target, x, y) {
  await target.evaluate((el, [cx, cy]) => el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: cx, clientY: cy })), [x, y]);
}

// Near each corner and edge of the window, and its middle.
const POINTS = [
  ["top-left", 2, 2],
  ["top", W / 2, 2],
  ["top-right", W - 2, 2],
  ["right", W - 2, H / 2],
  ["bottom-right", W - 2, H - 2],
  ["bottom", W / 2, H - 2],
  ["bottom-left", 2, H - 2],
  ["left", 2, H / 2],
  ["middle", W / 2, H / 2],
];

const DOORS = [
  { door: "the clip menu", menu: "clip options", target: () => page.locator('[data-clip-id="M"]') },
  { door: "the timeline's background menu", menu: "timeline options", target: () => page.getByRole("slider", { name: "timeline scrubber" }) },
  { door: "the library's menu", menu: "library", target: () => page.locator(".lib-panel") },
  { door: "a library item's menu", menu: "library item", target: () => page.locator("[data-lib-path]").first() },
  {
    door: "the keyframe menu",
    menu: "keyframe options",
    target: async () => {
      await page.locator('[data-clip-id="A"]').click();
      return page.getByRole("button", { name: "Opacity keyframe at 30" });
    },
  },
];

test("real right-clicks: the clip menu on the lowest track and the library's menu low in its panel", async () => {
  const m = await page.locator('[data-clip-id="M"]').boundingBox();
  await page.mouse.click(m.x + m.width / 2, m.y + m.height / 2, { button: "right" });
  await expectInside("clip options", "on the lowest track");
  for (const item of ["Copy", "Delete", "Ripple delete"]) await page.getByRole("menuitem", { name: item, exact: true }).waitFor();
  await closeMenu("clip options");

  const lib = await page.locator(".lib-panel").boundingBox();
  await page.mouse.click(lib.x + lib.width / 2, lib.y + lib.height - 8, { button: "right" });
  await expectInside("library", "low in the library panel");
  await closeMenu("library");
});

for (const { door, menu, target } of DOORS) {
  test(`${door} lies inside the window wherever it opens`, async () => {
    for (const [where, x, y] of POINTS) {
      // The keyframe lane shows the selected clip's keys: each opening starts from A selected.
      const el = await target();
      await el.waitFor();
      await contextMenuAt(el, x, y);
      await expectInside(menu, `at the ${where}`);
      await closeMenu(menu);
    }
  });
}

test("the menu bar's menus lie inside the window", async () => {
  const titles = await page.getByRole("menubar", { name: "Menu bar" }).locator("> .menu > button").allTextContents();
  assert.ok(titles.length >= 3, `menu titles: ${titles}`);
  for (const title of titles) {
    await page.getByRole("menubar").getByRole("menuitem", { name: title, exact: true }).click();
    await expectInside(title, "from the menu bar");
    await page.getByRole("menubar").getByRole("menuitem", { name: title, exact: true }).click();
    await page.getByRole("menu", { name: title, exact: true }).waitFor({ state: "detached" });
  }
});

test("a menu opened at the bottom-right corner is drawn whole", async () => {
  await contextMenuAt(page.locator('[data-clip-id="M"]'), W - 2, H - 2);
  await expectInside("clip options", "at the bottom-right corner");
  const dir = process.env.RK_E2E_SHOTS ?? mkdtempSync(path.join(os.tmpdir(), "reelkite-menus-"));
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, "clip-menu-bottom-right.png") });
  await closeMenu("clip options");
  assert.deepEqual(problems, []);
});
