// Takes screenshots of the project picker and of an open workspace in headless Chromium at the
// window's size, for looking at the layout: node e2e/screenshots.mjs <output folder>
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
  await page.screenshot({ path: path.join(out, "workspace-chromium.png") });
  await page.getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.screenshot({ path: path.join(out, "workspace-edit-menu-chromium.png") });
  socket.close();
  console.log(`screenshots in ${out}`);
} finally {
  await browser.close();
  await engine.stop();
}
