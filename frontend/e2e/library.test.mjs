// The library panel against `reelkite --no-window`: media made with ffmpeg at run time comes in
// through a routed native drop, a paste and the page's own file input; the tree lists it as a grid
// and as a list; an in-app drag and a native drop onto a lane place clips that timeline.json holds.
// Chromium has no host, so the native drops are the page-level events the host's drags become.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test as nodeTest } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { chooseMenu, closeSuite, eventually, menuItems, waitForWorkspace, watchProblems } from "./lib/ui.mjs";
import { findTimeline } from "./lib/paths.mjs";

let engine;
let browser;
let page;
let socket;
let projectId;
let timelinePath;
let mediaDir;
let problems = [];
let failures = 0;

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

const readTimeline = () => JSON.parse(readFileSync(timelinePath, "utf8"));
const allClips = (doc) => doc.tracks.flatMap((t) => t.clips.map((c) => ({ ...c, track: t.id })));

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-y", "-hide_banner", "-loglevel", "error", ...args]);
}

function makeMedia(dir) {
  mkdirSync(dir, { recursive: true });
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=2", "-pix_fmt", "yuv420p", path.join(dir, "clip.mp4"));
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=1", "-pix_fmt", "yuv420p", path.join(dir, "second.mp4"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=1", path.join(dir, "tone.wav"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=880:duration=1", path.join(dir, "chirp.wav"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=220:duration=1", path.join(dir, "hum.wav"));
  ffmpeg("-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1", path.join(dir, "still.png"));
  ffmpeg("-f", "lavfi", "-i", "color=c=blue:size=48x48", "-frames:v", "1", path.join(dir, "clipboard.png"));
  ffmpeg("-f", "lavfi", "-i", "color=c=green:size=64x64", "-frames:v", "1", path.join(dir, "photo.jpg"));
  writeFileSync(path.join(dir, "notes.txt"), "not media\n");
}

/** What the library panel shows: tile or row labels. */
async function libraryNames() {
  return page.locator('[data-tavro-drop="library"] [data-lib-path]').evaluateAll((els) => els.map((el) => el.getAttribute("aria-label")));
}

/** Fires the page-level drop the host's native drag becomes, on the zone's element. */
async function nativeDrop(selector, paths) {
  await page.evaluate(
    ({ selector, paths }) => {
      const element = document.querySelector(selector);
      const r = element.getBoundingClientRect();
      const x = r.left + Math.min(400, r.width / 2);
      const y = r.top + r.height / 2;
      const target = element.getAttribute("data-tavro-drop");
      window.dispatchEvent(new CustomEvent("tavro:os-drop", { detail: { paths, target, element, x, y } }));
    },
    { selector, paths },
  );
}

before(async () => {
  engine = await startEngine();
  mediaDir = path.join(engine.root, "media");
  makeMedia(mediaDir);
  browser = await launchBrowser();
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  ({ id: projectId } = await socket.invoke("project_create", { name: "Library", aspect: "16:9" }));
  timelinePath = findTimeline(engine.dataDir, projectId);
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  problems = watchProblems(page);
  await page.goto(engine.address);
  await socket.invoke("route_set", { route: `/p/${projectId}` });
  await waitForWorkspace(page, projectId);
  await page.getByText("No files yet.").waitFor();
});

after(async () => {
  await closeSuite({ socket, browser, engine }, failures > 0);
});

test("a native drop on the library links its media, shows progress and leaves the text file out", async () => {
  // Every card the progress list ever shows is recorded: small files go by quickly.
  await page.evaluate(() => {
    window.__cards = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[aria-label="importing media"] .import-card-name')) {
        if (!window.__cards.includes(el.textContent)) window.__cards.push(el.textContent);
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const files = ["clip.mp4", "notes.txt", "tone.wav", "still.png"].map((n) => path.join(mediaDir, n));
  await nativeDrop('[data-tavro-drop="library"]', files);

  await eventually(async () => (await libraryNames()).length === 3, { what: "three media items in the grid", timeoutMs: 30_000 });
  assert.deepEqual((await libraryNames()).sort(), ["clip.mp4", "still.png", "tone.wav"]);
  assert.equal(await page.locator(".project-notice").count(), 0, "a file that is not media is left out, not refused");
  const cards = await page.evaluate(() => window.__cards);
  assert.ok(cards.includes("clip.mp4"), `import progress showed ${JSON.stringify(cards)}`);
  const library = await socket.invoke("library_list", { projectId });
  assert.equal(library.clips.filter((c) => c.external).length, 3, "linked in place, not copied");
});

test("the list view shows the tree, survives a reload, and the grid comes back", async () => {
  const header = page.locator('[data-tavro-drop="library"] .lib-header');
  await header.click({ button: "right" });
  await page.getByRole("menuitemcheckbox", { name: "List" }).click();
  await page.getByRole("tree", { name: "library files" }).waitFor();
  assert.equal(await page.getByRole("treeitem", { name: "tone.wav" }).count(), 1);
  // Each file's size, as the list formats it, from the engine's listing.
  const listed = await socket.invoke("library_list", { projectId });
  const sizes = [];
  const walk = (nodes) => nodes.forEach((n) => (n.type === "dir" ? walk(n.children ?? []) : sizes.push([n.name, n.size])));
  walk(listed.files);
  assert.ok(sizes.length > 0 && sizes.every(([, size]) => Number.isInteger(size) && size > 0), JSON.stringify(sizes));
  const tone = sizes.find(([name]) => name === "tone.wav")[1];
  assert.equal(tone, statSync(path.join(mediaDir, "tone.wav")).size);
  const shown = await page.getByRole("treeitem", { name: "tone.wav" }).locator(".lib-size").innerText();
  assert.equal(shown, tone < 1024 ? `${tone}B` : tone < 1024 * 1024 ? `${Math.round(tone / 1024)}K` : `${(tone / 1048576).toFixed(1)}M`);

  await page.reload();
  await waitForWorkspace(page, projectId);
  await page.getByRole("tree", { name: "library files" }).waitFor();

  await header.click({ button: "right" });
  await page.getByRole("menuitemcheckbox", { name: "Thumbnails" }).click();
  await page.getByRole("list", { name: "library items" }).waitFor();
});

test("a pasted nameless image is copied in under a paste name; a pasted document is refused", async () => {
  const png = readFileSync(path.join(mediaDir, "clipboard.png")).toString("base64");
  const paste = (type, name, base64) =>
    page.evaluate(
      ({ type, name, base64 }) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const dt = new DataTransfer();
        dt.items.add(new File([bytes], name, { type }));
        const panel = document.querySelector('[data-tavro-drop="library"]');
        panel.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
      },
      { type, name, base64 },
    );
  await paste("image/png", "", png);
  await eventually(async () => (await libraryNames()).some((n) => /^paste-\d+-0\.png$/.test(n)), { what: "the pasted image in the library" });

  await paste("application/pdf", "brief.pdf", Buffer.from("%PDF-1.4").toString("base64"));
  await eventually(async () => /Couldn't import brief\.pdf: .*it accepts video/.test((await page.locator(".project-notice").textContent()) ?? ""), {
    what: "the refusal of the pasted document",
  });
});

test("dragging a library item onto a lane places it there", async () => {
  const known = new Set(allClips(readTimeline()).map((c) => c.id));
  const tile = page.locator('[data-tavro-drop="library"] [aria-label="clip.mp4"]');
  const lane = page.locator('[data-tavro-drop="track"][data-track-kind="video"]').first();
  const from = await tile.boundingBox();
  const to = await lane.boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + 200, to.y + to.height / 2, { steps: 10 });
  await page.mouse.up();
  const placed = await eventually(
    () => {
      const added = allClips(readTimeline()).filter((c) => !known.has(c.id));
      return added.length > 0 ? added : null;
    },
    { what: "the dropped clip in timeline.json" },
  );
  const clip = placed.find((c) => c.kind === "video");
  assert.ok(clip, `a video clip was added: ${JSON.stringify(placed)}`);
  assert.equal(clip.timeline_out - clip.timeline_in, 60, "two seconds at 30 fps");
  assert.ok(clip.timeline_in > 0, `lands under the pointer (frame ${clip.timeline_in})`);
});

test("files dropped from the system onto a lane are linked and placed end to end in one undo", async () => {
  const lane = '[data-tavro-drop="track"][data-track-kind="video"]';
  const trackId = await page.locator(lane).first().getAttribute("data-track-id");
  const baseline = allClips(readTimeline()).length;
  await nativeDrop(lane, [path.join(mediaDir, "second.mp4"), path.join(mediaDir, "still.png"), path.join(mediaDir, "photo.jpg")]);
  const doc = await eventually(
    () => {
      const d = readTimeline();
      return allClips(d).length >= baseline + 3 ? d : null;
    },
    { what: "the dropped files on the timeline" },
  );
  const added = allClips(doc)
    .filter((c) => c.track === trackId)
    .sort((a, b) => a.timeline_in - b.timeline_in)
    .slice(-3);
  assert.equal(added[0].timeline_out - added[0].timeline_in, 30, "one second of video");
  assert.equal(added[1].timeline_in, added[0].timeline_out, "end to end");
  // A JPEG's container reports one frame; every still lasts five seconds all the same.
  assert.deepEqual(added.slice(1).map((c) => c.timeline_out - c.timeline_in), [150, 150], "a still lasts five seconds");
  assert.ok(!added.some((c) => c.media_ref.startsWith("/")), "placed by library id, not by path");

  await page.locator(".tl-viewport").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+z");
  await eventually(() => allClips(readTimeline()).length === baseline, { what: "one undo to remove them all" });
});

// The project in a page of its own where the host's marker never appears: a plain web page.
async function openPlainPage() {
  const web = await browser.context.newPage();
  await web.addInitScript(() => {
    for (const key of ["__HOST_INTERNALS__", "__HOST__"]) {
      Object.defineProperty(window, key, { get: () => undefined, set: () => {}, configurable: false });
    }
  });
  await web.setViewportSize({ width: 1440, height: 900 });
  await web.goto(engine.address);
  await waitForWorkspace(web, projectId);
  return web;
}

test("outside the host the import button opens the page's own file input and copies the files in", async () => {
  const web = await openPlainPage();
  const chooser = web.waitForEvent("filechooser");
  await web.getByRole("button", { name: "import media" }).click();
  await (await chooser).setFiles(path.join(mediaDir, "chirp.wav"));
  await eventually(
    async () => {
      const listing = await socket.invoke("library_list", { projectId });
      return listing.clips.some((c) => !c.external && c.filename === "chirp.wav");
    },
    { what: "a copied chirp.wav in the library" },
  );
  await page.getByRole("listitem", { name: "chirp.wav" }).waitFor();
  await web.close();
});

test("with the Library pane hidden the menu's import still opens the chooser and brings the files in", async () => {
  const web = await openPlainPage();
  await chooseMenu(web, "View", "Hide Library");
  await web.getByRole("region", { name: "Library", exact: true }).waitFor({ state: "detached" });
  try {
    const items = await menuItems(web, "File");
    assert.ok(items.includes("Import Media…"), items.join(" | "));
    const chooser = web.waitForEvent("filechooser");
    await chooseMenu(web, "File", "Import Media…");
    await (await chooser).setFiles(path.join(mediaDir, "hum.wav"));
    await eventually(
      async () => (await socket.invoke("library_list", { projectId })).clips.some((c) => c.filename === "hum.wav"),
      { what: "hum.wav in the library" },
    );
  } finally {
    await chooseMenu(web, "View", "Show Library");
    await web.getByRole("region", { name: "Library", exact: true }).waitFor();
    await web.close();
  }
});

test("the page reported no faults", () => {
  const real = problems.filter((p) => !p.includes("favicon"));
  assert.deepEqual(real, []);
});
