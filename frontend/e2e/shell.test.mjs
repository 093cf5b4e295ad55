// The frame of the editor against `reelkite --no-window`: the project picker and its dialogs, the
// menu bar, the workspace's panes and their remembered sizes.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test as nodeTest } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { chooseMenu, closeSuite, eventually, menuItems, waitForPicker, waitForWorkspace, watchProblems } from "./lib/ui.mjs";

let engine;
let browser;
let page;
let socket;
let problems = [];
let failures = 0;
const outside = mkdtempSync(path.join(os.tmpdir(), "reelkite-e2e-out-"));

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

async function openPage() {
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 820 });
  problems = watchProblems(page);
  await page.goto(engine.address);
}

before(async () => {
  engine = await startEngine();
  browser = await launchBrowser();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  await openPage();
});

after(async () => {
  await closeSuite({ socket, browser, engine }, failures > 0);
  rmSync(outside, { recursive: true, force: true });
});

async function projects() {
  return (await socket.invoke("projects_list")).projects;
}

async function projectNamed(name) {
  return eventually(async () => (await projects()).find((p) => p.name === name), { what: `project "${name}"` });
}

function recentRow(name) {
  return page.locator(".recent-row").filter({ has: page.locator(".recent-name", { hasText: new RegExp(`^${name}$`) }) });
}

async function answerDialog(dialogName, button) {
  const dialog = page.getByRole("dialog", { name: dialogName });
  await dialog.getByRole("button", { name: button, exact: true }).click();
  await dialog.waitFor({ state: "detached" });
}

test("the picker creates a project from a name and an aspect, refusing unsafe names, and opens it", async () => {
  await waitForPicker(page);
  await page.getByText("No projects yet.").waitFor();
  // No update feed answers here: the bar stays away and nothing is said.
  assert.equal(await page.getByRole("status", { name: "update available" }).count(), 0);
  await page.getByRole("button", { name: "New project…" }).click();
  const dialog = page.getByRole("dialog", { name: "New Project" });
  for (const bad of [".", "..", "Trailer."]) {
    await dialog.getByPlaceholder("Project name…").fill(bad);
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.getByRole("alert").waitFor();
  }
  assert.deepEqual(await projects(), []);

  await dialog.getByPlaceholder("Project name…").fill("Trailer");
  await dialog.getByLabel("Aspect").selectOption("16:9");
  await dialog.getByRole("button", { name: "Create" }).click();
  const trailer = await projectNamed("Trailer");
  await page.waitForURL(`${engine.origin}/p/${trailer.id}`);
  await waitForWorkspace(page, trailer.id);
  assert.equal((await socket.invoke("app_status")).route, `/p/${trailer.id}`);
  for (const pane of ["Library", "Program", "Inspector", "Timeline", "Assistant"]) {
    await page.getByRole("region", { name: pane, exact: true }).waitFor();
  }
  const record = JSON.parse(readFileSync(path.join(trailer.path, "internals/project.json"), "utf8"));
  assert.deepEqual(record.settings.canvas, { width: 1920, height: 1080, fps: 30 });
  assert.deepEqual(problems, []);
});

test("a project made in a chosen folder gets a new folder there; an occupied one is refused", async () => {
  await chooseMenu(page, "File", "New Project…");
  const dialog = page.getByRole("dialog", { name: "New Project" });
  await dialog.getByRole("button", { name: "Choose…" }).click();
  const where = page.getByRole("dialog", { name: "Where to keep this project" });
  await where.getByRole("textbox").fill(outside + "/");
  await where.getByRole("button", { name: "Choose" }).click();
  await dialog.getByText(outside + "/").waitFor();

  mkdirSync(path.join(outside, "Taken"));
  writeFileSync(path.join(outside, "Taken", "notes.txt"), "mine");
  await dialog.getByPlaceholder("Project name…").fill("Taken");
  await dialog.getByRole("button", { name: "Create" }).click();
  await dialog.getByRole("alert").filter({ hasText: "not empty" }).waitFor();
  assert.equal(readFileSync(path.join(outside, "Taken", "notes.txt"), "utf8"), "mine");

  await dialog.getByPlaceholder("Project name…").fill("Ep: one");
  await dialog.getByRole("button", { name: "Create" }).click();
  const made = await projectNamed("Ep: one");
  assert.equal(made.path, path.join(outside, "Ep_ one"));
  await waitForWorkspace(page, made.id);
});

test("a description starts a project named after its first sentence", async () => {
  await chooseMenu(page, "File", "Close Project");
  await waitForPicker(page);
  const describe = page.getByRole("textbox", { name: "Describe what you want to make" });
  await describe.fill("Podcast cut. Vertical, with captions.");
  await describe.press("Enter");
  const podcast = await projectNamed("Podcast cut");
  await waitForWorkspace(page, podcast.id);
});

test("the picker renames, duplicates and deletes, asking before a delete", async () => {
  await chooseMenu(page, "File", "Close Project");
  await waitForPicker(page);

  await recentRow("Trailer").hover();
  await recentRow("Trailer").getByRole("button", { name: "Rename Trailer" }).click();
  const rename = page.getByRole("dialog", { name: "Rename project" });
  await rename.getByLabel("Name").fill("Trailer ");
  await rename.getByRole("button", { name: "Rename" }).click();
  await rename.getByRole("alert").waitFor();
  await rename.getByLabel("Name").fill("Trailer final");
  await rename.getByRole("button", { name: "Rename" }).click();
  await recentRow("Trailer final").waitFor();

  await recentRow("Trailer final").hover();
  await recentRow("Trailer final").getByRole("button", { name: "Duplicate Trailer final" }).click();
  const copy = await projectNamed("Trailer final copy");
  await recentRow("Trailer final copy").waitFor();

  await recentRow("Trailer final copy").hover();
  await recentRow("Trailer final copy").getByRole("button", { name: "Delete Trailer final copy" }).click();
  const question = page.getByRole("dialog", { name: "ReelKite" });
  await question.getByText('Move "Trailer final copy" to the trash? You can restore it from the app data folder.').waitFor();
  await answerDialog("ReelKite", "No");
  assert.ok((await projects()).some((p) => p.id === copy.id), "a declined delete keeps the project");

  await recentRow("Trailer final copy").hover();
  await recentRow("Trailer final copy").getByRole("button", { name: "Delete Trailer final copy" }).click();
  await answerDialog("ReelKite", "Yes");
  // Where the trash is unavailable the second question asks before deleting for good.
  if (await page.getByRole("dialog", { name: "ReelKite" }).isVisible()) await answerDialog("ReelKite", "Yes");
  await recentRow("Trailer final copy").waitFor({ state: "detached" });
  assert.ok(!(await projects()).some((p) => p.id === copy.id));
  assert.ok(!existsSync(copy.path), "the copy's folder left the projects folder");
  assert.deepEqual(problems, []);
});

test("a second entry of a project's id never stands in for it, and a delete takes the row pointed at", async () => {
  await waitForPicker(page);
  const alpha = await socket.invoke("project_create", { name: "Alpha" });
  const charlie = await socket.invoke("project_create", { name: "Charlie" });
  // A list edited elsewhere: a twin of Charlie's id naming Alpha's folder, and a real second copy of
  // Charlie kept outside the data folder.
  const copyDir = path.join(outside, "Charlie copy");
  cpSync(charlie.path, copyDir, { recursive: true });
  const listFile = path.join(engine.dataDir, "projects.json");
  const list = JSON.parse(readFileSync(listFile, "utf8"));
  list.projects.push({ id: charlie.id, name: "Charlie twin", path: alpha.path });
  list.projects.push({ id: charlie.id, name: "Charlie copy", path: copyDir });
  writeFileSync(listFile, JSON.stringify(list, null, 2));
  const alphaRecord = readFileSync(path.join(alpha.path, "internals/project.json"), "utf8");
  await page.reload();
  await waitForPicker(page);
  await recentRow("Charlie").waitFor();
  const showAll = page.getByRole("button", { name: /^Show all/ });
  if (await showAll.isVisible()) await showAll.click();
  await recentRow("Charlie copy").waitFor();
  assert.equal(await recentRow("Charlie twin").count(), 0, "the twin naming Alpha's folder is not listed");
  assert.equal(await recentRow("Alpha").count(), 1);

  await recentRow("Charlie copy").hover();
  await recentRow("Charlie copy").getByRole("button", { name: "Delete Charlie copy" }).click();
  await answerDialog("ReelKite", "Yes");
  if (await page.getByRole("dialog", { name: "ReelKite" }).isVisible()) await answerDialog("ReelKite", "Yes");
  await recentRow("Charlie copy").waitFor({ state: "detached" });
  assert.ok(!existsSync(copyDir), "the copy pointed at went");
  assert.ok(existsSync(path.join(charlie.path, "internals/project.json")), "Charlie itself stays");
  assert.equal(readFileSync(path.join(alpha.path, "internals/project.json"), "utf8"), alphaRecord);
  const rows = await page.locator(".recent-row .recent-name").allTextContents();
  const listed = (await projects()).map((p) => p.name);
  assert.deepEqual([...rows].sort(), [...listed].sort(), "the rows are the list's");
  assert.equal(rows.filter((name) => name === "Charlie").length, 1);
  assert.deepEqual(problems, []);
});

test("with no project open the menus offer only what needs none", async () => {
  await waitForPicker(page);
  assert.deepEqual(await menuItems(page, "File"), [
    "New Project…Ctrl+N",
    "Open Project…Ctrl+O",
    "Save Project As… (disabled)",
    "Import Media… (disabled)",
    "Import Media (copy into project)… (disabled)",
    "Export Video (.mp4)… (disabled)",
    "Export Project Bundle (.zip)… (disabled)",
    "Close Project (disabled)",
    "ExitAlt+F4",
  ]);
  assert.deepEqual(await menuItems(page, "Edit"), [
    "UndoCtrl+Z (disabled)",
    "RedoCtrl+Shift+Z (disabled)",
    "CutCtrl+X (disabled)",
    "CopyCtrl+C (disabled)",
    "PasteCtrl+V (disabled)",
    "DeleteDel (disabled)",
    "DuplicateCtrl+D (disabled)",
    "Split at PlayheadCtrl+K (disabled)",
    "Keyboard Shortcuts…",
  ]);
  assert.deepEqual(await menuItems(page, "Help"), [
    "Report a Problem… (disabled)",
    "Connect an AI Agent (MCP)…",
    "About ReelKite",
  ]);

  await chooseMenu(page, "Help", "About ReelKite");
  await page.getByRole("dialog", { name: "About ReelKite" }).getByText("ReelKite — AI video editor.").waitFor();
  await answerDialog("About ReelKite", "Close");

  await chooseMenu(page, "Help", "Connect an AI Agent (MCP)…");
  await answerDialog("Connect an AI agent", "Close");

  await chooseMenu(page, "Edit", "Keyboard Shortcuts…");
  const sheet = page.getByRole("dialog", { name: "Keyboard shortcuts" });
  await sheet.getByText("Split at Playhead").waitFor();
  await page.keyboard.press("Escape");
  await sheet.waitFor({ state: "detached" });

  // The picker's own line opens the same panel.
  await page.getByRole("button", { name: "Connect Claude, Cursor or Codex over MCP" }).click();
  await answerDialog("Connect an AI agent", "Close");
});

test("the menus open, show and hide panes, pack a bundle and save the project elsewhere", async () => {
  await chooseMenu(page, "File", "Open Project…");
  const open = page.getByRole("dialog", { name: "Open Project" });
  await open.getByRole("button", { name: "Trailer final", exact: true }).click();
  const trailer = await projectNamed("Trailer final");
  await waitForWorkspace(page, trailer.id);

  await chooseMenu(page, "View", "Hide Library");
  await page.getByRole("region", { name: "Library", exact: true }).waitFor({ state: "detached" });
  assert.ok((await menuItems(page, "View")).includes("Show LibraryCtrl+0"));
  await page.keyboard.press("Control+0");
  await page.getByRole("region", { name: "Library", exact: true }).waitFor();
  await page.getByRole("button", { name: "hide Inspector" }).click();
  await page.getByRole("region", { name: "Inspector", exact: true }).waitFor({ state: "detached" });
  // The page stores the panes' state on its own time, after the pane has gone.
  const stored = async () => JSON.parse((await socket.invoke("prefs_get_all"))["tavro-panes-v1"] ?? "null");
  await eventually(async () => (await stored())?.inspector === false, { what: "the hidden Inspector stored" });
  assert.deepEqual(await stored(), { library: true, inspector: false, chat: true });
  await chooseMenu(page, "Window", "Show All Panels");
  await page.getByRole("region", { name: "Inspector", exact: true }).waitFor();

  const bundle = path.join(outside, "trailer.reelkite.zip");
  await chooseMenu(page, "File", "Export Project Bundle (.zip)…");
  const save = page.getByRole("dialog", { name: "Export project bundle" });
  await save.getByRole("textbox").fill(bundle);
  await save.getByRole("button", { name: "Save" }).click();
  await page.getByRole("status").filter({ hasText: "Saved trailer.reelkite.zip (0 clips)" }).waitFor();
  assert.ok(existsSync(bundle));

  const elsewhere = path.join(outside, "Trailer elsewhere");
  await chooseMenu(page, "File", "Save Project As…");
  const saveAs = page.getByRole("dialog", { name: "Save project as" });
  await saveAs.getByRole("textbox").fill(elsewhere);
  await saveAs.getByRole("button", { name: "Save" }).click();
  await page.getByRole("status").filter({ hasText: `Saved to ${elsewhere}` }).waitFor({ timeout: 15_000 });
  await waitForWorkspace(page, trailer.id);
  assert.equal((await projectNamed("Trailer final")).path, elsewhere);
  assert.ok(existsSync(path.join(elsewhere, "internals/project.json")));
  assert.deepEqual(problems, []);
});

const COULD_NOT_OPEN = "Couldn't open this project — its files may be missing or unreadable.";

/** Projects that cannot be opened, each broken one way: the file it breaks and the message shown. */
const brokenProjects = [
  {
    shape: "a newer schema",
    file: "project.json",
    breakIt: (file) => writeFileSync(file, JSON.stringify({ ...JSON.parse(readFileSync(file, "utf8")), schemaVersion: 99 })),
    message: /^This project was created by a newer version of ReelKite/,
  },
  { shape: "a timeline that is not JSON", file: "timeline.json", breakIt: (file) => writeFileSync(file, '{"tracks": ['), message: COULD_NOT_OPEN },
  { shape: "a timeline that is not a timeline", file: "timeline.json", breakIt: (file) => writeFileSync(file, "[]"), message: COULD_NOT_OPEN },
  {
    shape: "a timeline that is a folder",
    file: "timeline.json",
    breakIt: (file) => {
      rmSync(file, { force: true });
      mkdirSync(file);
    },
    message: COULD_NOT_OPEN,
  },
  { shape: "an id no project has", id: "nosuchproject", message: COULD_NOT_OPEN },
];

/** A file's bytes, or "folder" for a folder. */
function snapshot(file) {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return existsSync(file) ? "folder" : "missing";
  }
}

test("a project that cannot be opened shows only why, with no pane, and its files stay as they were", async () => {
  const { route: before } = await socket.invoke("app_status");
  for (const broken of brokenProjects) {
    let id = broken.id;
    let file = null;
    if (!id) {
      const created = await socket.invoke("project_create", { name: broken.shape });
      id = created.id;
      file = path.join(created.path, "internals", broken.file);
      broken.breakIt(file);
    }
    const bytes = file && snapshot(file);
    await socket.invoke("route_set", { route: `/p/${id}` }).catch(() => undefined);
    const workspace = page.locator(`main.workspace[data-project-id="${id}"]`);
    await workspace.getByText(broken.message).waitFor();
    for (const pane of ["Library", "Assistant", "Inspector", "Timeline"]) {
      assert.equal(await page.getByRole("region", { name: pane, exact: true }).count(), 0, `${broken.shape}: ${pane} is not shown`);
    }
    if (file) assert.equal(snapshot(file), bytes, `${broken.shape}: the file is as it was`);
    await socket.invoke("route_set", { route: before });
    await workspace.waitFor({ state: "detached" });
    if (file) assert.equal(snapshot(file), bytes, `${broken.shape}: the file is as it was after leaving`);
  }
  assert.deepEqual(problems, []);
});

async function libraryWidth() {
  return page.locator("#library").evaluate((el) => el.getBoundingClientRect().width);
}

test("pane sizes survive a restart, and Reset Panel Layout reloads onto the same project", async () => {
  const trailer = await projectNamed("Trailer final");
  await waitForWorkspace(page, trailer.id);
  const before = await libraryWidth();
  const handle = page.locator("#tavro-layout-v3 > [data-separator]").first();
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 120, box.y + box.height / 2, { steps: 8 });
  await page.mouse.up();
  const dragged = await libraryWidth();
  assert.ok(dragged > before + 80, `the library grew (${before} -> ${dragged})`);
  await eventually(async () => (await socket.invoke("prefs_get_all"))["panel-layout:tavro-layout-v3"], {
    what: "the stored layout",
  });

  // A new run of the program on the same data.
  socket.close();
  await page.close();
  await engine.stop({ keepData: true });
  engine = await startEngine({ root: engine.root });
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  await socket.invoke("route_set", { route: `/p/${trailer.id}` });
  await openPage();
  await waitForWorkspace(page, trailer.id);
  assert.ok(Math.abs((await libraryWidth()) - dragged) < 3, "the remembered width came back");

  // Listened for before the choice: the reload can be over by the time the click returns.
  const reloaded = page.waitForEvent("load");
  await chooseMenu(page, "Window", "Reset Panel Layout");
  await reloaded;
  await waitForWorkspace(page, trailer.id);
  const reset = await libraryWidth();
  assert.ok(Math.abs(reset - before) < 3, `back to the default width (${before}), got ${reset}`);
  const prefs = await socket.invoke("prefs_get_all");
  assert.deepEqual(Object.keys(prefs).filter((k) => k.startsWith("panel-layout:")), []);
  assert.equal((await socket.invoke("app_status")).route, `/p/${trailer.id}`);
  assert.deepEqual(problems, []);
});
