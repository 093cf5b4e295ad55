// Takes screenshots of the project picker and of an open workspace in headless Chromium at the
// window's size, for looking at the layout: node e2e/screenshots.mjs <output folder>
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { waitForPicker, waitForWorkspace } from "./lib/ui.mjs";

const out = path.resolve(process.argv[2] ?? "screens");
mkdirSync(out, { recursive: true });
const engine = await startEngine();
const browser = await launchBrowser();
try {
  const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  const names = ["Spring campaign teaser", "Podcast ep. 14 — cold open", "Product demo (vertical)", "Wedding highlights", "Onboarding walkthrough", "Conference recap"];
  let last;
  for (const name of names) last = await socket.invoke("project_create", { name, aspect: name.includes("vertical") ? "9:16" : "16:9" });
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.goto(engine.address);
  await waitForPicker(page);
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(out, "picker-chromium.png") });
  await page.getByRole("menuitem", { name: "File", exact: true }).click();
  await page.screenshot({ path: path.join(out, "picker-file-menu-chromium.png") });
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "New project…" }).click();
  await page.screenshot({ path: path.join(out, "new-project-chromium.png") });
  await page.keyboard.press("Escape");
  await socket.invoke("route_set", { route: `/p/${last.id}` });
  await waitForWorkspace(page, last.id);
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(out, "workspace-empty-chromium.png") });

  // A project with media on the timeline: two videos, a still and a tone, linked in place.
  const media = path.join(engine.dataDir, "screens-media");
  mkdirSync(media, { recursive: true });
  const make = (...args) => execFileSync("ffmpeg", ["-y", "-hide_banner", "-loglevel", "error", ...args]);
  make("-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=6", "-pix_fmt", "yuv420p", path.join(media, "beach.mp4"));
  make("-f", "lavfi", "-i", "smptebars=size=1280x720:rate=30:duration=4", "-pix_fmt", "yuv420p", path.join(media, "bars.mp4"));
  make("-f", "lavfi", "-i", "sine=frequency=330:duration=8", path.join(media, "music.wav"));
  make("-f", "lavfi", "-i", "color=c=orange:size=1280x720", "-frames:v", "1", path.join(media, "title-card.png"));
  const files = ["beach.mp4", "bars.mp4", "music.wav", "title-card.png"].map((f) => path.join(media, f));
  await socket.invoke("library_import_paths", { projectId: last.id, paths: files, mode: "link" });
  await socket.invoke("tool_run", {
    projectId: last.id,
    name: "add_clips",
    args: {
      entries: [
        { media_ref: "beach.mp4", timeline_in: 0 },
        { media_ref: "bars.mp4", timeline_in: 180 },
        { media_ref: "music.wav", timeline_in: 0 },
      ],
    },
  });
  await socket.invoke("tool_run", {
    projectId: last.id,
    name: "add_text_clips",
    args: { entries: [{ content: "Spring is here", timeline_in: 30, timeline_out: 120 }] },
  });
  // The library's list view with sizes, then back to tiles with their posters.
  const panelMenu = async () => {
    const box = await page.locator(".lib-panel").boundingBox();
    await page.mouse.click(box.x + 20, box.y + box.height - 12, { button: "right" });
  };
  await panelMenu();
  await page.getByRole("menuitemcheckbox", { name: "List" }).click();
  await page.waitForTimeout(300);
  await page.getByRole("region", { name: "Library", exact: true }).screenshot({ path: path.join(out, "library-list-chromium.png") });
  await panelMenu();
  await page.getByRole("menuitemcheckbox", { name: "Thumbnails" }).click();
  await page.locator(".timeline-ruler, [aria-label='timeline scrubber'], [aria-label='timeline ruler']").first().click({ position: { x: 120, y: 8 } }).catch(() => undefined);
  await page.waitForTimeout(4000);
  await page.screenshot({ path: path.join(out, "workspace-chromium.png") });
  await page.getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.screenshot({ path: path.join(out, "workspace-edit-menu-chromium.png") });
  await page.keyboard.press("Escape");
  await page.getByRole("menuitem", { name: "Help", exact: true }).click();
  await page.screenshot({ path: path.join(out, "workspace-help-menu-chromium.png") });
  await page.keyboard.press("Escape");
  await page.getByRole("menuitem", { name: "File", exact: true }).click();
  await page.getByRole("menuitem", { name: "Export Video (.mp4)…" }).click();
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(out, "export-dialog-chromium.png") });
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Cancel", exact: true }).click().catch(() => undefined);
  await page.getByRole("menuitem", { name: "Help", exact: true }).click();
  await page.getByRole("menuitem", { name: "Connect an AI Agent (MCP)…" }).click();
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(out, "mcp-panel-chromium.png") });
  await page.getByRole("dialog", { name: "Connect an AI agent" }).getByRole("button", { name: "Close", exact: true }).last().click();
  await page.getByRole("button", { name: "Sign in to use AI" }).first().click().catch(() => undefined);
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(out, "sign-in-chromium.png") });
  socket.close();
  console.log(`screenshots in ${out}`);
} finally {
  await browser.close();
  await engine.stop();
}
