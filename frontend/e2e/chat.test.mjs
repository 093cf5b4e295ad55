// The assistant against `reelkite --no-window` and the fake cloud service: sign-in, scripted model
// rounds with tool calls and an approval, mentions from the editor context, Stop, undo and restore
// of the timeline from checkpoints, and a transcript that survives a kill in the middle of a turn.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { startEngineWithCloud } from "./lib/cloud.mjs";
import { eventually, waitForWorkspace, watchProblems } from "./lib/ui.mjs";

const usage = { input_tokens: 3000, output_tokens: 10, reasoning_tokens: 0, cost_usd: 0.01 };
const toolRound = (calls) => ({ result: { kind: "tool_calls", pending_calls: calls, usage } });
const textRound = (text) => ({ result: { kind: "text", final_text: text, pending_calls: [], usage, provider_snapshot: { n: 1 } } });

function findProjectDir(root, id) {
  const stack = [root];
  while (stack.length) {
    const dir = stack.pop();
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (!statSync(full).isDirectory()) continue;
      if (name === id && existsSync(path.join(full, "internals"))) return full;
      stack.push(full);
    }
  }
  throw new Error(`no folder for project ${id}`);
}

let cloud;
let engine;
let socket;
let browser;
let page;
let problems = [];
let projectId;

before(async () => {
  ({ cloud, engine, socket } = await startEngineWithCloud());
  ({ id: projectId } = await socket.invoke("project_create", { name: "Chat e2e" }));
  await socket.invoke("route_set", { route: `/p/${projectId}` });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 820 });
  problems = watchProblems(page);
  await page.goto(engine.address);
  await waitForWorkspace(page, projectId);
});

after(async () => {
  socket?.close();
  await browser?.close();
  await engine?.stop();
  cloud?.stop();
});

const pane = () => page.getByRole("region", { name: "Assistant" });

async function toggleAssistant(label) {
  await page.getByRole("menuitem", { name: "View", exact: true }).click();
  await page.getByRole("menuitem", { name: label }).click();
}

test("with the Assistant pane hidden, the menu bar's Sign in opens the sign-in dialog", async () => {
  await toggleAssistant("Hide Assistant");
  await pane().waitFor({ state: "detached" });
  const indicator = page.getByRole("menubar").getByRole("button", { name: "Sign in" });
  assert.equal(await indicator.getAttribute("title"), "Sign in to use AI");
  await indicator.click();
  const dialog = page.getByRole("dialog", { name: "Sign in" });
  await dialog.getByPlaceholder("Username").waitFor();
  await dialog.getByRole("button", { name: "Close", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  await toggleAssistant("Show Assistant");
  await pane().waitFor();
});

test("signed out the assistant is locked; signing in against the server unlocks it", async () => {
  await pane().getByText("Sign in to use AI, or connect your own agent via").waitFor();
  assert.equal(await pane().getByRole("button", { name: "Send", exact: true }).isDisabled(), true);
  assert.equal(await pane().getByRole("button", { name: "› Add captions" }).isDisabled(), true);
  await pane().getByRole("button", { name: "Sign in" }).click();
  const dialog = page.getByRole("dialog", { name: "Sign in" });
  await dialog.getByPlaceholder("Username").fill("editor");
  await dialog.getByPlaceholder("Password").fill("wrong");
  await dialog.getByRole("button", { name: "Log in" }).click();
  await dialog.getByText("Wrong username or password.").waitFor();
  await dialog.getByPlaceholder("Password").fill("secret");
  await dialog.getByRole("button", { name: "Log in" }).click();
  await dialog.waitFor({ state: "detached" });
  await pane().getByRole("button", { name: "› Add captions" }).and(page.locator(":enabled")).waitFor();
  const auth = await socket.invoke("auth_state");
  assert.deepEqual([auth.status, "token" in auth], ["unlocked", false]);
  // Reports name the user by a digest of the secret, never the secret.
  assert.match(auth.userId, /^[0-9a-f]{16}$/);
});

test("a turn streams text, asks before a paid call, and folds the calls into summaries", async () => {
  await cloud.control({
    rounds: [
      toolRound([
        { call_id: "r1", name: "get_project_state", arguments: {} },
        { call_id: "r2", name: "read_file", arguments: { path_or_key: "internals/project.json" } },
        { call_id: "p1", name: "generate_image", arguments: { prompt: "a kite over the sea" }, rationale: "title card" },
      ]),
      textRound("I looked at the project and made the title card."),
      textRound("The title card is ready on the library."),
    ],
  });
  await pane().getByRole("textbox", { name: "Message" }).fill("Make a title card");
  await pane().getByRole("button", { name: "Send", exact: true }).click();
  const bar = pane().getByRole("group", { name: "approve generate_image" });
  await bar.getByText("ReelKite wants to: Generate an image").waitFor();
  await bar.getByText("“a kite over the sea”").waitFor();
  await bar.getByText("This spends your credits.").waitFor();
  // Nothing of the round ran before the decision.
  const before = await cloud.log();
  assert.equal(before.filter((r) => r.path === "/inference/stream").length, 1);
  await bar.getByRole("button", { name: "Allow" }).click();
  await pane().getByText("I looked at the project and made the title card.").waitFor();
  await pane().getByText("Checked the project “Chat e2e” and 2 more").waitFor();
  let rounds = (await cloud.log()).filter((r) => r.path === "/inference/stream");
  const answers = rounds[1].body.round_input.tool_results;
  assert.deepEqual(answers.map((a) => a.call_id).sort(), ["p1", "r1", "r2"]);
  assert.equal(rounds[1].body.transcript.requests.length, 1);
  await pane().getByText("3K/400K · 1%").waitFor();
  // The generation runs in the background; when it settles the assistant is woken with it.
  await pane().getByText("The title card is ready on the library.").waitFor({ timeout: 60_000 });
  rounds = (await cloud.log()).filter((r) => r.path === "/inference/stream");
  assert.match(rounds.at(-1).body.round_input.user_text, /^Background work you started earlier has finished:\n- an image /);
});

test("mentions of a range and a clip travel with the message", async () => {
  await socket.invoke("editor_context_set", { playheadFrame: 45, selectedRange: { startFrame: 90, endFrame: 30 } });
  const input = pane().getByRole("textbox", { name: "Message" });
  await input.fill("Tighten this @ra");
  await page.getByRole("option", { name: /range 00:00:01:00–00:00:03:00/ }).click();
  assert.equal(await input.inputValue(), "Tighten this ");
  await pane().getByText("@range 00:00:01:00–00:00:03:00").waitFor();
  await cloud.control({ rounds: [textRound("Done.")] });
  await pane().getByRole("button", { name: "Send", exact: true }).click();
  await pane().getByText("Done.").waitFor();
  const rounds = (await cloud.log()).filter((r) => r.path === "/inference/stream");
  const text = rounds.at(-1).body.round_input.user_text;
  assert.match(text, /^Tighten this \n\nEditor context the user attached to THIS message/);
  assert.match(text, /  - range: frames \[30, 90\) = 00:00:01:00–00:00:03:00 \(60 frames\)/);
  assert.equal(await pane().getByText("@range 00:00:01:00–00:00:03:00").count(), 0);
});

test("Stop ends a streaming turn without another round", async () => {
  await cloud.control({ stream_delay_ms: 400, rounds: [textRound("one two three four five six seven eight nine ten")] });
  await pane().getByRole("textbox", { name: "Message" }).fill("Talk slowly");
  await pane().getByRole("button", { name: "Send", exact: true }).click();
  await pane().getByRole("button", { name: "⏹ Stop" }).click();
  await pane().getByRole("button", { name: "Send", exact: true }).waitFor();
  await cloud.control({ stream_delay_ms: 0 });
  const state = await socket.invoke("chat_state", { projectId });
  assert.equal(state.streaming, false);
  assert.equal(state.turns.at(-1).status, "done");
  assert.ok(!state.turns.at(-1).parts.some((p) => p.partial));
});

test("a failed turn can be reported with the user's note, and a thumbs vote is sent", async () => {
  await cloud.control({ rounds: [{ result: { kind: "error", error: "The model is unavailable.", usage } }, textRound("Fine now.")] });
  await pane().getByRole("textbox", { name: "Message" }).fill("Try this");
  await pane().getByRole("button", { name: "Send", exact: true }).click();
  await pane().getByText("⚠ The model is unavailable.").waitFor();
  await pane().getByRole("button", { name: "Report this problem" }).click();
  const dialog = page.getByRole("dialog", { name: "Report a problem" });
  assert.equal(await dialog.getByRole("button", { name: "Send report" }).isDisabled(), true);
  await dialog.getByRole("textbox", { name: "What went wrong?" }).fill("It said the model was unavailable.");
  await dialog.getByRole("button", { name: "Send report" }).click();
  await dialog.waitFor({ state: "detached" });
  await pane().getByRole("button", { name: "Report sent — thanks" }).waitFor();
  const report = (await cloud.log()).find((r) => r.path === "/telemetry/feedback");
  assert.equal(report.body.kind, "report");
  assert.equal(report.body.note, "It said the model was unavailable.");
  assert.equal(report.body.project_id, projectId);
  assert.ok(Array.isArray(report.body.bundle.transcript));
  assert.ok(!JSON.stringify(report.body.bundle).includes(engine.root));

  await pane().getByRole("textbox", { name: "Message" }).fill("Again");
  await pane().getByRole("button", { name: "Send", exact: true }).click();
  await pane().getByText("Fine now.").waitFor();
  const turn = pane().locator(".chat-turn").filter({ hasText: "Fine now." });
  await turn.hover();
  await turn.getByTitle("Good response").click();
  await eventually(async () => (await cloud.log()).some((r) => r.path === "/telemetry/feedback" && r.body.kind === "up"), { what: "the vote" });
});

test("Help > Report a Problem sends the note through the open project's chat, pane hidden or not", async () => {
  assert.equal(await page.getByRole("menubar").getByRole("button", { name: "Sign in" }).count(), 0);
  await toggleAssistant("Hide Assistant");
  await pane().waitFor({ state: "detached" });
  const sent = (await cloud.log()).filter((r) => r.path === "/telemetry/feedback").length;
  await page.getByRole("menuitem", { name: "Help", exact: true }).click();
  await page.getByRole("menuitem", { name: "Report a Problem…" }).click();
  const dialog = page.getByRole("dialog", { name: "Report a problem" });
  await dialog.getByRole("textbox", { name: "What went wrong?" }).fill("The export dialog was slow to open.");
  await dialog.getByRole("button", { name: "Send report" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByRole("status").getByText("Report sent — thank you").waitFor();
  const reports = (await cloud.log()).filter((r) => r.path === "/telemetry/feedback");
  assert.equal(reports.length, sent + 1);
  assert.deepEqual([reports.at(-1).body.kind, reports.at(-1).body.note, reports.at(-1).body.project_id], ["report", "The export dialog was slow to open.", projectId]);
  await toggleAssistant("Show Assistant");
  await pane().waitFor();
});

test("a streamed answer reaches the page as small pieces, not as the whole conversation per word", async () => {
  const frames = [];
  page.on("websocket", (ws) => ws.on("framereceived", (f) => frames.push(String(f.payload))));
  await page.reload();
  await waitForWorkspace(page, projectId);
  await pane().getByRole("textbox", { name: "Message" }).waitFor();
  await eventually(async () => frames.some((f) => f.includes('"chat_state"')), { what: "the whole state at attach" });
  const from = frames.length;
  const words = "one two three four five six seven eight nine ten";
  await cloud.control({ stream_delay_ms: 30, rounds: [textRound(words)] });
  await pane().getByRole("textbox", { name: "Message" }).fill("Count to ten");
  await pane().getByRole("button", { name: "Send", exact: true }).click();
  await pane().locator(".chat-text").filter({ hasText: words }).first().waitFor();
  await pane().getByRole("button", { name: "Send", exact: true }).waitFor();
  await cloud.control({ stream_delay_ms: 0 });
  const during = frames.slice(from).filter((f) => f.includes('"event":"chat_'));
  const named = (name) => during.filter((f) => f.includes(`"event":"${name}"`));
  assert.ok(named("chat_delta").length >= 5, `only ${named("chat_delta").length} deltas`);
  assert.equal(named("chat_state").length, 0);
  assert.ok(Math.max(...named("chat_delta").map((f) => f.length)) < 600);
  // The page's copy matches the engine's.
  const state = await socket.invoke("chat_state", { projectId });
  assert.equal(state.turns.at(-1).parts.find((p) => p.kind === "text")?.text, words);
});

test("undo, redo and restore put the timeline back from checkpoints", async () => {
  const dir = findProjectDir(engine.dataDir, projectId);
  const file = path.join(dir, "internals", "timeline.json");
  const original = JSON.parse(readFileSync(file, "utf8"));
  // A key the editor keeps without knowing it marks which document is in place.
  const marked = (name) => ({ ...original, e2e_marker: name });
  writeFileSync(file, JSON.stringify(marked("first"), null, 2));
  await cloud.control({ rounds: [textRound("ok 1"), textRound("ok 2")] });
  const send = async (text, answer) => {
    await pane().getByRole("textbox", { name: "Message" }).fill(text);
    await pane().getByRole("button", { name: "Send", exact: true }).click();
    await pane().getByText(answer).waitFor();
  };
  await send("turn one", "ok 1");
  writeFileSync(file, JSON.stringify(marked("second"), null, 2));
  await send("turn two", "ok 2");
  const trackName = () => JSON.parse(readFileSync(file, "utf8")).e2e_marker;

  await pane().getByRole("button", { name: "↶" }).click();
  await eventually(() => trackName() === "second", { what: "the second checkpoint" });
  await pane().getByRole("button", { name: "↶" }).click();
  await eventually(() => trackName() === "first", { what: "the first checkpoint" });
  assert.equal(await pane().getByText("ok 2").count(), 0);
  await pane().getByRole("button", { name: "↷" }).click();
  await pane().getByText("ok 1").waitFor();

  const restore = pane().locator(".chat-turn").filter({ hasText: "turn one" }).getByRole("button", { name: "⟲ Restore Checkpoint" });
  await restore.click();
  await eventually(async () => (await pane().getByRole("textbox", { name: "Message" }).inputValue()) === "turn one", { what: "the restored prompt" });
  await eventually(() => trackName() === "first", { what: "the restored timeline" });
  const stored = JSON.parse(readFileSync(path.join(dir, "internals", "transcript.json"), "utf8"));
  assert.ok(stored.requests.slice(-2).every((r) => r.undone));
  assert.ok(stored.requests.at(-1).checkpoint.timeline);
  assert.deepEqual(problems, []);
});

test("a hand-edited transcript with odd members and odd tool names opens, takes a new turn and survives a reload", async () => {
  const { id } = await socket.invoke("project_create", { name: "Odd transcript" });
  const file = path.join(findProjectDir(engine.dataDir, id), "internals", "transcript.json");
  const earlier = { id: "odd", message: { text: "an earlier question" }, undone: "yes" };
  earlier.response = [null, 7, ["x"], { kind: "text", text: "an earlier answer", partial: "no" }];
  // Calls and a request named after members every object has read as any other unknown name.
  const named = {
    id: "constructor",
    message: { text: "odd names" },
    response: [
      { kind: "tool_call", call_id: "c1", name: "toString", args: {} },
      { kind: "tool_call", call_id: "c2", name: "constructor", args: {} },
      { kind: "tool_result", call_id: "c2", name: "constructor", ok: true },
      { kind: "tool_call", call_id: "c3", name: "__proto__", args: {} },
      { kind: "tool_result", call_id: "c3", name: "__proto__", ok: false, error: "unknown tool: __proto__" },
      { kind: "text", text: "odd names answered" },
    ],
  };
  writeFileSync(file, JSON.stringify({ version: 1, requests: [earlier, named] }));
  await socket.invoke("route_set", { route: `/p/${id}` });
  await waitForWorkspace(page, id);
  await pane().getByText("an earlier answer").waitFor();
  await pane().getByText("odd names answered").waitFor();
  await pane().getByText("unknown tool: __proto__").waitFor();
  await cloud.control({ rounds: [textRound("a new answer")] });
  await pane().getByRole("textbox", { name: "Message" }).fill("and now?");
  await pane().getByRole("button", { name: "Send", exact: true }).click();
  await pane().getByText("a new answer").waitFor();
  await page.reload();
  await waitForWorkspace(page, id);
  await pane().getByText("an earlier answer").waitFor();
  await pane().getByText("odd names answered").waitFor();
  await pane().getByText("a new answer").waitFor();
  assert.equal(await pane().getByText(/undefined/).count(), 0);
  assert.deepEqual(problems, []);
});

test("a transcript survives the program being killed in the middle of a turn", async () => {
  if (process.env.CHAT_SCREENSHOT) await page.screenshot({ path: process.env.CHAT_SCREENSHOT });
  const { id } = await socket.invoke("project_create", { name: "Killed mid-turn" });
  await socket.invoke("route_set", { route: `/p/${id}` });
  await socket.invoke("chat_load", { projectId: id });
  await cloud.control({
    stream_delay_ms: 300,
    rounds: [
      toolRound([{ call_id: "k1", name: "get_project_state", arguments: {} }]),
      textRound("this answer is cut off by the kill before it ends"),
    ],
  });
  assert.deepEqual(await socket.invoke("chat_send", { projectId: id, text: "work hard" }), { accepted: true });
  const file = path.join(findProjectDir(engine.dataDir, id), "internals", "transcript.json");
  await eventually(() => existsSync(file) && readFileSync(file, "utf8").includes('"tool_result"'), { timeoutMs: 15_000, what: "the tool result on disk" });
  process.kill(engine.pid, "SIGKILL");
  await engine.exited();
  const stored = JSON.parse(readFileSync(file, "utf8"));
  const response = stored.requests.at(-1).response;
  assert.equal(stored.requests.at(-1).message.text, "work hard");
  assert.deepEqual(response.map((p) => p.kind), ["tool_call", "tool_result"]);
  assert.ok(stored.requests.at(-1).checkpoint.timeline);
  await cloud.control({ stream_delay_ms: 0 });
});
