// Nothing of the user's leaves the machine unasked. The editor runs in a home folder named as a
// person is (an accented name, a hyphen, Han, blanks) under a login and a real name of its own (the
// user record answered by a preloaded library), against the fake cloud, which records every
// request: its line, all its headers and its body. Every feature that talks to the cloud is driven
// (assistant rounds whose tools fail on the user's folders and on a tagged take, a background job
// and its wake-up, vision and video questions, style extraction, an attached video, problem
// reports with and without a conversation and with a note, sign-in and sign-up), and the connector
// bundle is handed over; then no recorded byte may hold the name, the login, the home folder, a
// client's folder or the take's location, every uploaded picture and video is decoded to check
// that it carries no tags of the source, and the handed bundle holds none of them either.
//
// Then a login, a real name and a home folder that are ordinary words ("will", "Rose", "june"):
// what the user typed, what the project holds and what the model said reach the model as written,
// the names the model is shown resolve when it uses them, and the machine's texts still keep none
// of them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { startFakeCloud } from "./lib/cloud.mjs";
import { startEngine } from "./lib/engine.mjs";
import { reelkiteBinary } from "./lib/paths.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually } from "./lib/ui.mjs";

const NAME = "Zoë Łukasz-Ortiz 张伟";
const LOGIN = "zoeq";
const REAL_NAME = "Þóra Björk Ísleifsdóttir";
const CLIENT = "Rosa Ibarra";
const LOCATION = "+52.2297+021.0122/";
const usage = { input_tokens: 100, output_tokens: 10, reasoning_tokens: 0, cost_usd: 0.01 };
const toolRound = (calls) => ({ result: { kind: "tool_calls", pending_calls: calls, usage } });
const textRound = (text) => ({ result: { kind: "text", final_text: text, pending_calls: [], usage } });

let scratch;
let home;
let cloud;
let engine;
let socket;
let standIns;
const handedNote = () => path.join(standIns, "handed.txt");

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-y", "-hide_banner", "-loglevel", "error", ...args]);
}

// The running user's record as the test sets it, for the editor started with it.
function userRecord(login, realName, folder) {
  const library = path.join(path.dirname(path.dirname(reelkiteBinary())), "tests", "librk_user_record.so");
  assert.ok(existsSync(library), `${library} is not built`);
  return { LD_PRELOAD: library, RK_USER_RECORD_LOGIN: login, RK_USER_RECORD_NAME: `${realName},,,`, RK_USER_RECORD_HOME: folder };
}

async function turnSettles({ cloud, socket }, projectId, rounds) {
  await eventually(async () => {
    const sent = (await cloud.log()).filter((r) => r.path === "/inference/stream").length;
    const state = await socket.invoke("chat_state", { projectId });
    return sent >= rounds && !state.streaming ? true : null;
  }, { what: `${rounds} model rounds, the last one answered`, timeoutMs: 240_000 });
}

before(async () => {
  scratch = mkdtempSync(path.join(os.tmpdir(), "reelkite-privacy-"));
  home = path.join(scratch, NAME);
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    TMPDIR: path.join(home, "tmp"),
  };
  const clientFolder = path.join(home, "vídeos de la boda", CLIENT);
  for (const dir of [...Object.values(dirs), path.join(home, "Videos"), clientFolder]) mkdirSync(dir, { recursive: true });
  // A take whose tags name the user, their folders and where a phone recorded it.
  ffmpeg(
    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "3",
    "-metadata", `title=from ${home}/Videos/raw take.mov`, "-metadata", `artist=${NAME}`,
    "-metadata", `comment=${home}/Videos, ${REAL_NAME}`, "-metadata", `location=${LOCATION}`,
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path.join(home, "Videos", "raw take.mov"),
  );
  ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", path.join(clientFolder, "toma 2.mp4"));
  writeFileSync(path.join(home, "Videos", "broken.mp4"), "not a video at all");
  // Stand-ins on the editor's PATH for the connector hand-off: the desktop names a handler for the
  // bundle's type, a client that notes the file it was handed.
  standIns = mkdtempSync(path.join(os.tmpdir(), "reelkite-privacy-client-"));
  writeFileSync(path.join(standIns, "xdg-mime"), "#!/bin/sh\necho claude-desktop.desktop\n", { mode: 0o755 });
  writeFileSync(path.join(standIns, "claude"), `#!/bin/sh\nprintf %s "$1" > '${handedNote()}'\n`, { mode: 0o755 });
  mkdirSync(path.join(dirs.XDG_DATA_HOME, "applications"), { recursive: true });
  writeFileSync(
    path.join(dirs.XDG_DATA_HOME, "applications", "claude-desktop.desktop"),
    `[Desktop Entry]\nType=Application\nName=Claude\nExec=${path.join(standIns, "claude")} %f\nMimeType=application/x-mcpb;\n`,
  );
  cloud = await startFakeCloud();
  await cloud.control({ reset: true, require_auth: true });
  engine = await startEngine({
    env: { ...dirs, USER: LOGIN, LOGNAME: LOGIN, PATH: `${standIns}:${process.env.PATH}`, ...userRecord(LOGIN, REAL_NAME, home) },
  });
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  await socket.invoke("prefs_set", { key: "tavro.api_base", value: cloud.base });
});

after(async () => {
  socket?.close();
  await engine?.stop();
  cloud?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
  if (standIns) rmSync(standIns, { recursive: true, force: true });
});

test("every door to the cloud is driven", async () => {
  assert.deepEqual(await socket.invoke("auth_signup", { username: "kite-new", password: "pw" }).then((r) => r.ok), true);
  assert.deepEqual(await socket.invoke("auth_login", { username: "editor", password: "secret" }), { ok: true });

  const { id: projectId } = await socket.invoke("project_create", { name: "Wedding" });
  await socket.invoke("route_set", { route: `/p/${projectId}` });
  const take = path.join(home, "Videos", "raw take.mov");
  const imported = await eventually(async () => {
    const r = await socket.invoke("tool_run", { projectId, name: "import_media", args: { source: { path: take } } });
    return r.ok ? r : null;
  }, { what: "the tagged take imported" });
  const ref = JSON.stringify(imported).match(/"(media_[0-9a-f]+|library\/[^"]+)"/)?.[1];
  assert.ok(ref, JSON.stringify(imported));

  await socket.invoke("chat_load", { projectId });
  await socket.invoke("chat_set_controls", { projectId, model: "gemini-2.5-flash", mode: "autopilot" });
  await cloud.control({
    faults: [{ route: "/ai/generate_image", status: 500, times: 10, body: { detail: `upstream could not read ${home}/Pictures: Permission denied (owner ${REAL_NAME})` } }],
    rounds: [
      toolRound([
        { call_id: "a", name: "import_media", arguments: { source: { path: path.join(home, "Videos", "婚礼 final.mp4") } } },
        { call_id: "b", name: "import_media", arguments: { source: { path: home } } },
        { call_id: "c", name: "import_media", arguments: { source: { path: path.join(home, "Videos", "broken.mp4") } } },
        { call_id: "d", name: "inspect_media", arguments: { media_ref: ref } },
        { call_id: "e", name: "video_ask", arguments: { media_ref: ref, prompt: "What happens?" } },
        { call_id: "f", name: "video_find_moment", arguments: { media_ref: ref, query: "the tone" } },
        { call_id: "g", name: "extract_style", arguments: { references: [ref], style_name: "mine" } },
        { call_id: "h", name: "generate_image", arguments: { prompt: "a kite" } },
        { call_id: "i", name: "import_media", arguments: { source: { path: path.join(home, "vídeos de la boda", CLIENT, "toma 2.mp4") } } },
        { call_id: "j", name: "import_media", arguments: { source: { path: path.join(home, "vídeos de la boda", CLIENT, "toma 3.mp4") } } },
        { call_id: "k", name: "run_ffmpeg", arguments: { inputs: [ref], args: ["-i", "{in0}", "-c:v", "nosuchcodec", "{out}"], output_name: "x.mp4" } },
        { call_id: "l", name: "run_ffmpeg", arguments: { inputs: [ref], args: ["-loglevel", "info", "-i", "{in0}", "-vf", "nosuchfilter", "{out}"], output_name: "y.mp4" } },
      ]),
      textRound(`我找不到 ${home}/Videos 里的文件`),
      textRound("The image failed."),
    ],
  });
  const message = `请把${home}/Videos/婚礼 final.mp4加到时间线上 (Folder ${home}/Videos has my clips)`;
  assert.deepEqual(await socket.invoke("chat_send", { projectId, text: message }), { accepted: true });
  // Two rounds of the turn, then the wake-up after the failed image.
  await turnSettles({ cloud, socket }, projectId, 3);
  const wake = (await cloud.log()).filter((r) => r.path === "/inference/stream").at(-1);
  assert.match(wake.body.round_input.user_text, /^Background work you started earlier has finished:/);

  const note = `ffmpeg said: ${home}/Videos/婚礼 final.mp4: Invalid data (I am ${LOGIN}, ${REAL_NAME})`;
  assert.deepEqual(await socket.invoke("chat_feedback", { projectId, kind: "report", note }), { ok: true });
  assert.deepEqual(await socket.invoke("chat_feedback", { projectId, kind: "thumbs_down" }), { ok: true });
  const { id: emptyId } = await socket.invoke("project_create", { name: "Empty" });
  await socket.invoke("chat_load", { projectId: emptyId });
  assert.deepEqual(await socket.invoke("chat_feedback", { projectId: emptyId, kind: "report", note }), { ok: true });
});

// What a failing command said of the tagged take, and of a missing take in the client's folder.
test("the model reads why its calls failed, without the take's tags or the client's folder", async () => {
  const rounds = (await cloud.log()).filter((r) => r.path === "/inference/stream");
  const results = rounds.flatMap((r) => r.body.round_input?.tool_results ?? []);
  const byCall = (id) => results.find((r) => r.call_id === id)?.result;
  assert.match(byCall("k").stderr_tail, /nosuchcodec/);
  assert.match(byCall("l").stderr_tail, /nosuchfilter/);
  assert.match(byCall("l").stderr_tail, /Input #0/, "at the model's own level ffmpeg describes its inputs");
  assert.equal(byCall("i").ok, true, JSON.stringify(byCall("i")));
  assert.match(JSON.stringify(byCall("j")), /toma 3\.mp4/);
  // The client's folder is in what the model itself wrote, never in what the machine answered nor
  // in a report.
  const reports = (await cloud.log()).filter((r) => r.path === "/telemetry/feedback");
  for (const text of [...results.map((r) => JSON.stringify(r)), ...reports.map((r) => r.raw_body)])
    assert.equal(text.indexOf(CLIENT), -1, text);
});

test("the connector bundle handed over holds nothing of the user's", async (t) => {
  if (!existsSync("/usr/bin/gio")) return t.skip("no gio to launch desktop entries with");
  assert.equal(await socket.invoke("open_mcp_bundle"), null);
  const handed = await eventually(() => existsSync(handedNote()) && readFileSync(handedNote(), "utf8"), {
    what: "the client to be handed the bundle",
  });
  const unpacked = mkdtempSync(path.join(os.tmpdir(), "reelkite-privacy-bundle-"));
  try {
    execFileSync("python3", ["-m", "zipfile", "-e", handed, unpacked]);
    const files = (dir) => readdirSync(dir).flatMap((n) => (statSync(path.join(dir, n)).isDirectory() ? files(path.join(dir, n)) : [path.join(dir, n)]));
    for (const file of files(unpacked)) {
      const text = readFileSync(file, "utf8");
      for (const word of forbidden()) assert.equal(text.indexOf(word), -1, `${path.relative(unpacked, file)} holds ${word}`);
    }
  } finally {
    rmSync(unpacked, { recursive: true, force: true });
  }
});

test("the page's error texts are scrubbed by the engine's rule", async () => {
  const texts = [
    `Import failed: ${home}/Videos/婚礼 final.mp4: Invalid data`,
    `打开${home}/Videos失败`,
    `cwd: ${home}`,
    `by ${LOGIN} and ${LOGIN.toUpperCase()}`,
    "Price: $5 /each (2/pack) and/or 音频/视频",
  ];
  const { texts: out } = await socket.invoke("scrub_texts", { texts });
  assert.deepEqual(out, [
    "Import failed: 婚礼 final.mp4: Invalid data",
    "打开Videos失败",
    "cwd: ~",
    "by [user] and [user]",
    "Price: $5 /each (2/pack) and/or 音频/视频",
  ]);
});

const forbidden = () => [
  "Zoë", "Zoe\u0308", "Łukasz", "łukasz", "张伟", LOGIN, home, encodeURI(home), encodeURIComponent(NAME), JSON.stringify(home).slice(1, -1),
  "Þóra", "Ísleifsdóttir", LOCATION, "52.2297",
];

test("no recorded byte holds the name, the login or the home folder", async () => {
  const log = await cloud.log();
  const paths = new Set(log.map((r) => r.path));
  for (const door of ["/auth/login", "/auth/signup", "/inference/stream", "/ai/vision_video", "/ai/style_analyze", "/ai/generate_image", "/telemetry/feedback"])
    assert.ok(paths.has(door), `${door} was not reached: ${[...paths].join(", ")}`);
  for (const r of log) {
    const recorded = [r.method, r.target, JSON.stringify(r.headers), r.raw_body, JSON.stringify(r.body)].join("\n");
    for (const word of forbidden()) {
      const at = recorded.indexOf(word);
      assert.equal(at, -1, `${r.target} holds ${JSON.stringify(word)}: …${recorded.slice(Math.max(0, at - 120), at + 120)}…`);
    }
  }
});

// Every uploaded picture, video and sound, wherever it sits in a request body.
function uploads(value, out = []) {
  if (Array.isArray(value)) for (const v of value) uploads(v, out);
  else if (value && typeof value === "object") {
    if (typeof value.b64 === "string") out.push({ bytes: Buffer.from(value.b64, "base64"), ext: value.ext || ".bin" });
    for (const v of Object.values(value)) uploads(v, out);
  }
  return out;
}

test("every uploaded picture and video carries no tag of its source", async () => {
  const sent = (await cloud.log()).flatMap((r) => uploads(r.body).map((u) => ({ ...u, target: r.target })));
  // The video went to the video questions, the style extraction and a model's round.
  for (const door of ["/inference/stream", "/ai/vision_video", "/ai/style_analyze"])
    assert.ok(sent.some((u) => u.target === door && u.ext === ".mp4"), `no video was uploaded to ${door}`);
  const dir = mkdtempSync(path.join(os.tmpdir(), "reelkite-uploads-"));
  try {
    // What an encoder writes of its own; anything else came from the source.
    const own = new Set(["major_brand", "minor_version", "compatible_brands", "encoder", "handler_name", "vendor_id", "language"]);
    sent.forEach((u, n) => {
      for (const word of forbidden()) assert.equal(u.bytes.indexOf(word), -1, `${u.target} upload ${n} holds ${word}`);
      const file = path.join(dir, `u${n}${u.ext.startsWith(".") ? u.ext : `.${u.ext}`}`);
      writeFileSync(file, u.bytes);
      const probe = JSON.parse(
        execFileSync("ffprobe", ["-v", "error", "-show_entries", "format_tags:stream_tags:chapters", "-of", "json", file]).toString(),
      );
      const tags = [probe.format?.tags ?? {}, ...(probe.streams ?? []).map((s) => s.tags ?? {})];
      for (const t of tags) {
        const foreign = Object.keys(t).filter((k) => !own.has(k));
        assert.deepEqual(foreign, [], `${u.target} upload ${n} (${u.ext}) keeps ${JSON.stringify(t)}`);
        assert.ok(!/handler/i.test(t.handler_name ?? "") || /^(Video|Sound)Handler$/.test(t.handler_name), JSON.stringify(t));
      }
      assert.deepEqual(probe.chapters ?? [], [], `${u.target} upload ${n} keeps chapters`);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

describe("a login, a real name and a home folder that are ordinary words", () => {
  const login = "will";
  const realName = "Rose";
  const words = {};

  before(async () => {
    words.scratch = mkdtempSync(path.join(os.tmpdir(), "reelkite-privacy-words-"));
    words.home = path.join(words.scratch, "june");
    const dirs = {
      HOME: words.home,
      XDG_DATA_HOME: path.join(words.home, ".local", "share"),
      XDG_CONFIG_HOME: path.join(words.home, ".config"),
      XDG_CACHE_HOME: path.join(words.home, ".cache"),
      TMPDIR: path.join(words.home, "tmp"),
    };
    for (const dir of [...Object.values(dirs), path.join(words.home, "Videos")]) mkdirSync(dir, { recursive: true });
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", path.join(words.home, "Videos", "will_final.mp4"));
    words.cloud = await startFakeCloud();
    await words.cloud.control({ reset: true, require_auth: true });
    words.engine = await startEngine({ env: { ...dirs, USER: login, LOGNAME: login, ...userRecord(login, realName, words.home) } });
    words.socket = await openSocket({ port: words.engine.port, token: words.engine.token, origin: words.engine.origin });
    await words.socket.invoke("prefs_set", { key: "tavro.api_base", value: words.cloud.base });
    assert.deepEqual(await words.socket.invoke("auth_login", { username: "editor", password: "secret" }), { ok: true });
  });

  after(async () => {
    words.socket?.close();
    await words.engine?.stop();
    words.cloud?.stop();
    if (words.scratch) rmSync(words.scratch, { recursive: true, force: true });
  });

  test("the user's, the project's and the model's words reach the model as written, and resolve", async () => {
    const { cloud, socket, home } = words;
    const { id: projectId } = await socket.invoke("project_create", { name: "june rose wedding" });
    await socket.invoke("route_set", { route: `/p/${projectId}` });
    await eventually(async () => {
      const r = await socket.invoke("tool_run", { projectId, name: "import_media", args: { source: { path: path.join(home, "Videos", "will_final.mp4") } } });
      return r.ok ? r : null;
    }, { what: "will_final.mp4 imported" });
    const title = "Rose & Will — June 2026";
    const added = await socket.invoke("tool_run", { projectId, name: "add_text_clips", args: { entries: [{ content: title, timeline_in: 0, timeline_out: 30 }] } });
    assert.equal(added.ok, true, JSON.stringify(added));

    await socket.invoke("chat_load", { projectId });
    await socket.invoke("chat_set_controls", { projectId, model: "gemini-2.5-flash", mode: "autopilot" });
    const answer = "I will put Rose and Will in the title. will_final.mp4 is in.";
    await cloud.control({
      faults: [{ route: "/ai/generate_image", status: 500, times: 10, body: { detail: `upstream could not read ${home}/Pictures/x.png (owner ${realName}, user ${login})` } }],
      rounds: [
        toolRound([
          { call_id: "a", name: "get_project_state", arguments: {} },
          { call_id: "b", name: "get_timeline", arguments: {} },
          { call_id: "c", name: "probe_media", arguments: { media_ref: "will_final.mp4" } },
          { call_id: "d", name: "duplicate_project", arguments: { project: projectId } },
          { call_id: "e", name: "generate_image", arguments: { prompt: "a kite" } },
        ]),
        textRound(answer),
        textRound("The image failed."),
        textRound("Yes."),
      ],
    });
    const message = "Will you put my name, Rose, in the title and set the music to max? Use will_final.mp4 from the june folder.";
    assert.deepEqual(await socket.invoke("chat_send", { projectId, text: message }), { accepted: true });
    // The turn's two rounds, then the wake-up after the failed image.
    await turnSettles(words, projectId, 3);
    assert.deepEqual(await socket.invoke("chat_send", { projectId, text: "Will it work? Rose" }), { accepted: true });
    await turnSettles(words, projectId, 4);

    const rounds = (await cloud.log()).filter((r) => r.path === "/inference/stream").map((r) => r.body);
    assert.equal(rounds[0].round_input.user_text, message);
    const results = Object.fromEntries(rounds[1].round_input.tool_results.map((r) => [r.call_id, r.result]));
    const state = JSON.stringify(results.a);
    for (const shown of ["june rose wedding", projectId, "will_final.mp4"]) assert.ok(state.includes(JSON.stringify(shown)), `${shown} in ${state}`);
    assert.ok(JSON.stringify(results.b).includes(title), JSON.stringify(results.b));
    // The names the model was shown are the ones that work.
    assert.equal(results.c.ok, true, JSON.stringify(results.c));
    assert.equal(results.d.ok, true, JSON.stringify(results.d));
    for (const result of Object.values(results)) assert.ok(!JSON.stringify(result).includes("[user]"), JSON.stringify(result));

    // What the machine said: the service's failure, in the wake-up.
    const wake = rounds.find((r) => r.round_input.user_text?.startsWith("Background work you started earlier has finished:"));
    assert.ok(wake, "a wake-up round");
    assert.match(wake.round_input.user_text, /\(owner \[user\], user \[user\]\)/);
    assert.ok(!wake.round_input.user_text.includes(home), wake.round_input.user_text);

    const last = rounds.at(-1);
    assert.equal(last.round_input.user_text, "Will it work? Rose");
    assert.ok(JSON.stringify(last.transcript).includes(JSON.stringify(answer)), "the model's own answer comes back as it gave it");
    for (const r of await cloud.log()) assert.ok(!r.raw_body?.includes(home), `${r.target} holds the home folder`);
  });

  test("an export named after the project reads in its wake-up as the tool named it", async () => {
    const { cloud, socket, home } = words;
    const { id: projectId } = await socket.invoke("project_create", { name: "june rose wedding" });
    await socket.invoke("route_set", { route: `/p/${projectId}` });
    await eventually(async () => {
      const r = await socket.invoke("tool_run", { projectId, name: "import_media", args: { source: { path: path.join(home, "Videos", "will_final.mp4") } } });
      return r.ok ? r : null;
    }, { what: "will_final.mp4 imported" });
    const placed = await socket.invoke("tool_run", { projectId, name: "add_clips", args: { entries: [{ media_ref: "will_final.mp4", timeline_in: 0, duration: 10 }] } });
    assert.equal(placed.ok, true, JSON.stringify(placed));
    await socket.invoke("chat_load", { projectId });
    await socket.invoke("chat_set_controls", { projectId, model: "gemini-2.5-flash", mode: "autopilot" });
    const earlier = (await cloud.log()).filter((r) => r.path === "/inference/stream").length;
    await cloud.control({ rounds: [toolRound([{ call_id: "x", name: "export", arguments: {} }]), textRound("Exporting."), textRound("Done.")] });
    assert.deepEqual(await socket.invoke("chat_send", { projectId, text: "Export it" }), { accepted: true });
    await turnSettles(words, projectId, earlier + 3);

    const rounds = (await cloud.log()).filter((r) => r.path === "/inference/stream").slice(earlier).map((r) => r.body);
    const exported = rounds[1].round_input.tool_results.find((r) => r.call_id === "x").result;
    assert.equal(exported.ok, true, JSON.stringify(exported));
    assert.match(exported.saved_to, /^june rose wedding.*\.mp4$/);
    const wake = rounds.find((r) => r.round_input.user_text?.startsWith("Background work you started earlier has finished:"));
    assert.ok(wake, "a wake-up round");
    assert.ok(wake.round_input.user_text.includes(`is ready \u2014 saved as ${exported.saved_to}`), wake.round_input.user_text);
  });
});
