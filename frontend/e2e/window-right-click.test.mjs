// Right-clicks in the editor's own window (under Xvfb). Where the page opens no menu of its own (a
// panel's empty corner, the menu bar, the library's foot) nothing opens: never the web view's
// Back / Forward / Reload, whose Reload starts the page over. In a text field the web view's
// editing menu is still offered. A right-click made as the pointer arrives on an element opens its
// menu with no tooltip drawn over it, though a pointer resting there does show the tooltip.
// Where things are is measured in Chromium at the window's size, then the window is driven with
// xdotool and its X windows read with xwininfo and xprop. A menu or tooltip that must not show is
// waited for three times as long as one that does took to show, and at least 2 s.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngine } from "./lib/engine.mjs";
import { findTimeline } from "./lib/paths.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually, waitForWorkspace } from "./lib/ui.mjs";
import { openInWindow, startXvfb, windowEnv } from "./lib/window.mjs";

const SIZE = { width: 1280, height: 820 };
const missing = ["/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xwininfo", "/usr/bin/xprop"].filter((p) => !existsSync(p));
const why = missing.length > 0 ? `not installed: ${missing.join(", ")}` : process.env.RK_E2E_WINDOW === "0" ? "RK_E2E_WINDOW=0 leaves the window check out" : false;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const centre = (b) => [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];

/** The project, and where its parts lie in a page of the window's size. */
async function prepare(engine) {
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const { id } = await socket.invoke("project_create", { name: "Right clicks", aspect: "16:9" });
  const timelinePath = findTimeline(engine.dataDir, id);
  const library = path.join(path.dirname(path.dirname(timelinePath)), "library");
  mkdirSync(library, { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=3", "-pix_fmt", "yuv420p", path.join(library, "bars.mp4")]);
  const doc = JSON.parse(readFileSync(timelinePath, "utf8"));
  doc.tracks = [{ id: "v1", kind: "video", z: 0, clips: [{ id: "A", kind: "video", media_ref: "library/bars.mp4", source_in: 0, source_out: 60, timeline_in: 0, timeline_out: 60 }] }];
  writeFileSync(timelinePath, JSON.stringify(doc, null, 2));
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize(SIZE);
    await page.goto(engine.address);
    await socket.invoke("route_set", { route: `/p/${id}` });
    await waitForWorkspace(page, id);
    await page.locator('[data-clip-id="A"]').waitFor();
    const item = page.locator("[data-lib-path]").first();
    await item.waitFor();
    const footer = await page.locator(".file-panel-footer").boundingBox();
    const inspector = await page.getByRole("region", { name: "Inspector" }).locator(".pane-title").boundingBox();
    const menubar = await page.getByRole("menubar").boundingBox();
    const help = await page.getByRole("menubar").getByRole("menuitem", { name: "Help", exact: true }).boundingBox();
    const spots = {
      "the library's foot": centre(footer),
      "the inspector's header right of its title": [Math.round(inspector.x + inspector.width + 40), Math.round(inspector.y + inspector.height / 2)],
      "the menu bar right of its titles": [Math.round(help.x + help.width + 60), Math.round(menubar.y + menubar.height / 2)],
    };
    const file = centre(await page.getByRole("menubar").getByRole("menuitem", { name: "File", exact: true }).boundingBox());
    await page.getByRole("menubar").getByRole("menuitem", { name: "File", exact: true }).click();
    const newProject = centre(await page.getByRole("menu", { name: "File" }).getByRole("menuitem", { name: /^New Project/ }).boundingBox());
    await page.getByRole("menu", { name: "File" }).getByRole("menuitem", { name: /^New Project/ }).click();
    const nameField = centre(await page.getByRole("dialog").getByRole("textbox").first().boundingBox());
    await page.keyboard.press("Escape");
    return { id, spots, clip: centre(await page.locator('[data-clip-id="A"]').boundingBox()), item: centre(await item.boundingBox()), file, newProject, nameField };
  } finally {
    socket.close();
    await browser.close();
  }
}

test("a right-click in the window opens the page's menus and a field's editing menu, nothing else, and no tooltip over them", { skip: why }, async () => {
  const engine = await startEngine();
  let at;
  try {
    at = await prepare(engine);
  } finally {
    await engine.stop({ keepData: true });
  }
  const { xvfb, display } = await startXvfb(`${SIZE.width}x${SIZE.height}`);
  const env = windowEnv(display, engine.root);
  const xdo = (...args) => execFileSync("xdotool", args.map(String), { env, encoding: "utf8" });
  /** The window's viewable pop-ups of `type` (POPUP_MENU, the web view's menus, or TOOLTIP). */
  const popups = (type) =>
    [...execFileSync("xwininfo", ["-root", "-children"], { env, encoding: "utf8" }).matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]).filter((w) => {
      try {
        const viewable = /Map State: IsViewable/.test(execFileSync("xwininfo", ["-id", w], { env, encoding: "utf8", stdio: "pipe" }));
        return viewable && execFileSync("xprop", ["-id", w, "_NET_WM_WINDOW_TYPE"], { env, encoding: "utf8", stdio: "pipe" }).includes(`_NET_WM_WINDOW_TYPE_${type}`);
      } catch {
        // Gone since it was listed.
        return false;
      }
    });
  let app;
  try {
    const window = await openInWindow({ env, projectId: at.id, client: "window-right-click" });
    app = window.app;
    // Clicks on A until the page, once drawn, has it selected: the page is there to be clicked.
    const aSelected = async () => {
      const { text } = await window.call({ jsonrpc: "2.0", id: 3, method: "tools/call", params: { name: "get_timeline", arguments: {} } });
      const answer = JSON.parse(text.slice(text.indexOf("{"), text.lastIndexOf("}") + 1));
      return JSON.parse(answer.result.content[0].text).selected_clip_ids?.includes("A") === true;
    };
    await eventually(async () => {
      xdo("mousemove", ...at.clip, "click", 1);
      return aSelected();
    }, { timeoutMs: 60_000, what: "A selected in the window" });

    // In a text field the web view's editing menu is still there; how long it takes to show bounds
    // the wait for a menu that must not show.
    xdo("mousemove", ...at.file, "click", 1);
    await sleep(300);
    xdo("mousemove", ...at.newProject, "click", 1);
    await sleep(500);
    xdo("mousemove", ...at.nameField, "click", 3);
    const asked = Date.now();
    await eventually(() => popups("POPUP_MENU").length === 1, { timeoutMs: 30_000, what: "the editing menu of the project name field" });
    const menuAfter = Date.now() - asked;
    xdo("key", "Escape");
    await eventually(() => popups("POPUP_MENU").length === 0, { what: "the editing menu to close" });
    xdo("key", "Escape");

    for (const [where, point] of Object.entries(at.spots)) {
      xdo("mousemove", ...point, "click", 3);
      await sleep(Math.max(2000, 3 * menuAfter));
      const shown = popups("POPUP_MENU");
      if (shown.length > 0) xdo("key", "Escape");
      assert.deepEqual(shown, [], `a right-click on ${where} opens no menu`);
    }

    // A pointer resting on the library item shows its name as a tooltip...
    xdo("mousemove", ...at.item);
    const started = Date.now();
    await eventually(() => popups("TOOLTIP").length > 0, { timeoutMs: 30_000, what: "the library item's tooltip" });
    const tooltipAfter = Date.now() - started;
    xdo("mousemove", at.item[0], at.item[1] + 200);
    await eventually(() => popups("TOOLTIP").length === 0, { what: "the tooltip to go" });
    // ...but not over the menu a right-click made on arrival opens, however long the pointer rests.
    xdo("mousemove", ...at.item, "click", 3);
    await sleep(Math.max(2000, 3 * tooltipAfter));
    assert.deepEqual(popups("TOOLTIP"), [], "no tooltip over the menu a right-click opened");
  } finally {
    app?.kill("SIGTERM");
    await sleep(1500);
    app?.kill("SIGKILL");
    xvfb.kill("SIGTERM");
    await engine.stop();
  }
});
