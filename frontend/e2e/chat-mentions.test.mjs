// A message sent right after a mention is staged carries exactly the chips on screen, through every
// way of staging one (the picker opened by typing "@" or by the @ button, "Add to chat" on a
// timeline clip and on a library item, "Add playhead to chat"), again and again, while background
// work finishes and wakes the assistant in between; and the picker is seen whole over the composer
// at every window size. Against `reelkite --no-window` and the fake cloud service, whose log holds
// the text the model was sent.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { signIn, startEngineWithCloud } from "./lib/cloud.mjs";
import { eventually, waitForWorkspace, watchProblems } from "./lib/ui.mjs";

let cloud;
let engine;
let socket;
let browser;
let page;
let problems = [];
let projectId;
let clipId;
let sent = 0;
let jobs = 0;

before(async () => {
  ({ cloud, engine, socket } = await startEngineWithCloud());
  await signIn(socket);
  ({ id: projectId } = await socket.invoke("project_create", { name: "Mentions" }));
  await socket.invoke("route_set", { route: `/p/${projectId}` });
  const media = path.join(engine.root, "media");
  mkdirSync(media, { recursive: true });
  const still = path.join(media, "kite still.png");
  execFileSync("ffmpeg", ["-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1", still]);
  const imported = await socket.invoke("tool_run", { projectId, name: "import_media", args: { source: { path: still } } });
  assert.equal(imported.ok, true, JSON.stringify(imported));
  const added = await eventually(async () => {
    const r = await socket.invoke("tool_run", {
      projectId,
      name: "add_text_clips",
      args: { entries: [{ content: "Follow the kite", timeline_in: 0, timeline_out: 60 }] },
    });
    return r.ok ? r : null;
  }, { what: "a text clip on the opened project" });
  assert.equal(added.ok, true, JSON.stringify(added));
  clipId = added.created?.[0]?.clip_id;
  assert.ok(clipId, JSON.stringify(added));
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 820 });
  problems = watchProblems(page);
  await page.goto(engine.address);
  await waitForWorkspace(page, projectId);
  await pane().getByRole("button", { name: "Send", exact: true }).waitFor();
});

after(async () => {
  socket?.close();
  await browser?.close();
  await engine?.stop();
  cloud?.stop();
});

const pane = () => page.getByRole("region", { name: "Assistant" });
const composer = () => pane().getByRole("textbox", { name: "Message" });
const chips = () => pane().locator(".chip.mention");
const rounds = async () => (await cloud.log()).filter((r) => r.path === "/inference/stream");
const idle = () => pane().getByRole("button", { name: "Send", exact: true }).waitFor({ timeout: 20_000 });

/** Background work whose completion wakes the assistant about 1.5 s after it settles. */
async function startBackgroundWork() {
  jobs += 1;
  const r = await socket.invoke("tool_run", { projectId, name: "generate_image", args: { prompt: `kite ${jobs}` } });
  assert.notEqual(r.ok, false, JSON.stringify(r));
}

async function wakeUpsLanded() {
  await eventually(async () => (await rounds()).filter((r) => /^Background work/.test(r.body.round_input?.user_text ?? "")).length >= jobs, {
    timeoutMs: 20_000,
    what: "the wake-up for the finished background work",
  });
  await idle();
}

// Each door stages one reference and answers the line the model must read for it.
const doors = {
  "the picker opened by typing @": async () => {
    await composer().fill(`trim @${clipId.slice(0, 4)}`);
    await pane().getByRole("option", { name: new RegExp(`clip ${clipId}`) }).click();
    return { chip: `@clip ${clipId}`, typed: "this", line: `  - clip ${clipId}` };
  },
  "the picker opened by the @ button": async () => {
    await pane().getByRole("button", { name: "@", exact: true }).click();
    await pane().getByRole("option", { name: new RegExp(`clip ${clipId}`) }).click();
    return { chip: `@clip ${clipId}`, typed: "trim this", line: `  - clip ${clipId}` };
  },
  "Add to chat on a timeline clip": async () => {
    await page.locator(`[data-clip-id="${clipId}"]`).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Add to chat", exact: true }).click();
    return { chip: `@clip ${clipId}`, typed: "trim this", line: `  - clip ${clipId}` };
  },
  "Add to chat on a library item": async () => {
    await page.locator('[data-tavro-drop="library"] [data-lib-path]').first().click({ button: "right" });
    await page.getByRole("menuitem", { name: "Add to chat", exact: true }).click();
    return { chip: "@kite still", typed: "use this", line: "  - media asset " };
  },
  "Add playhead to chat": async () => {
    await page.getByRole("slider", { name: "timeline scrubber" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Add playhead to chat", exact: true }).click();
    return { chip: "@playhead ", typed: "cut here", line: "  - playhead: frame " };
  },
};

/**
 * Stages through `door` while background work finishes, then sends. `waitForWake`: the wake-up
 * runs after the chip shows and before Enter; otherwise Enter goes as soon as the chip shows.
 */
async function sendRightAfter(door, waitForWake) {
  await idle();
  await startBackgroundWork();
  const { chip, typed, line } = await doors[door]();
  await chips().filter({ hasText: chip }).waitFor();
  if (waitForWake) {
    await wakeUpsLanded();
    assert.equal(await chips().filter({ hasText: chip }).count(), 1, "the chip stays staged through the wake-up");
  }
  sent += 1;
  const words = `${typed} ${sent}`;
  const want = (await composer().inputValue()) + words;
  await composer().pressSequentially(words);
  // A wake-up that began first refuses the message and gives the words back: send once it ends.
  for (let attempt = 0; attempt < 5; attempt += 1) {
    await composer().press("Enter");
    const ours = await eventually(async () => {
      const found = (await rounds()).find((r) => (r.body.round_input?.user_text ?? "").startsWith(want));
      if (found) return found;
      return (await composer().inputValue()) !== "" && !(await pane().getByRole("button", { name: "⏹ Stop" }).count()) ? "refused" : null;
    }, { timeoutMs: 20_000, what: `the message "${want}"` });
    if (ours === "refused") {
      await idle();
      continue;
    }
    const text = ours.body.round_input.user_text;
    assert.match(text, new RegExp(`^${want}\\n\\nEditor context the user attached to THIS message`), text);
    assert.ok(text.includes(line), `${JSON.stringify(line)} in ${JSON.stringify(text)}`);
    break;
  }
  await wakeUpsLanded();
  assert.equal(await chips().count(), 0, "the sent chip left the composer");
  for (const r of await rounds()) {
    const text = r.body.round_input?.user_text ?? "";
    if (text.startsWith("Background work")) assert.ok(!text.includes("Editor context"), `a wake-up took a mention: ${text}`);
  }
}

for (const door of Object.keys(doors)) {
  test(`a send right after staging through ${door} carries the chip, wake-ups or not`, async () => {
    for (let i = 0; i < 4; i += 1) await sendRightAfter(door, i % 2 === 0);
    assert.deepEqual(problems, []);
  });
}

// The window's minimum is 900×600; a browser at the same address can be smaller still.
const SIZES = [
  [1280, 820],
  [1024, 480],
  [900, 600],
  [900, 400],
  [800, 450],
  [1280, 300],
];

test("the picker is seen whole at every window size, above the composer's input row and never over it", async () => {
  const picker = () => pane().getByRole("listbox", { name: "mentions" });
  try {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await pane().getByRole("button", { name: "@", exact: true }).click();
      await picker().waitFor();
      const seen = await picker().evaluate((el) => {
        const r = el.getBoundingClientRect();
        const row = el.closest(".composer").querySelector(".input-row").getBoundingClientRect();
        // What lies on top at each of its corners, just inside it.
        const corners = [
          [r.left + 3, r.top + 3],
          [r.right - 3, r.top + 3],
          [r.left + 3, r.bottom - 3],
          [r.right - 3, r.bottom - 3],
        ];
        return {
          box: [r.left, r.top, r.right, r.bottom].map(Math.round),
          row: [row.top, row.bottom].map(Math.round),
          hidden: corners.filter(([x, y]) => !el.contains(document.elementFromPoint(x, y))).map((p) => p.map(Math.round)),
        };
      });
      const what = `${width}×${height}: ${JSON.stringify(seen)}`;
      assert.ok(seen.box[0] >= 0 && seen.box[1] >= 0 && seen.box[2] <= width && seen.box[3] <= height, `inside the window, ${what}`);
      assert.deepEqual(seen.hidden, [], `nothing over its corners, ${what}`);
      assert.ok(seen.box[3] <= seen.row[0], `above the input row, ${what}`);
      await page.keyboard.press("Escape");
      await picker().waitFor({ state: "detached" });
    }
  } finally {
    await page.setViewportSize({ width: 1280, height: 820 });
  }
  assert.deepEqual(problems, []);
});
