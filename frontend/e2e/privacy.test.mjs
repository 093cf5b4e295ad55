// Nothing of the user's leaves the machine unasked. The editor runs in a home folder named as a
// person is (an accented name, a hyphen, Han, blanks) under a login of its own, against the fake
// cloud, which records every request: its line, all its headers and its body. Every feature that
// talks to the cloud is driven (assistant rounds whose tools fail on the user's folders, a
// background job and its wake-up, vision and video questions, style extraction, an attached video,
// problem reports with and without a conversation and with a note, sign-in and sign-up); then no
// recorded byte may hold the name, the login or the home folder, and every uploaded picture and
// video is decoded to check that it carries no tags of the source.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { startFakeCloud } from "./lib/cloud.mjs";
import { startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { eventually } from "./lib/ui.mjs";

const NAME = "Zoë Łukasz-Ortiz 张伟";
const LOGIN = "zoeq";
const usage = { input_tokens: 100, output_tokens: 10, reasoning_tokens: 0, cost_usd: 0.01 };
const toolRound = (calls) => ({ result: { kind: "tool_calls", pending_calls: calls, usage } });
const textRound = (text) => ({ result: { kind: "text", final_text: text, pending_calls: [], usage } });

let scratch;
let home;
let cloud;
let engine;
let socket;

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-y", "-hide_banner", "-loglevel", "error", ...args]);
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
  for (const dir of [...Object.values(dirs), path.join(home, "Videos")]) mkdirSync(dir, { recursive: true });
  // A take whose tags name the user, their folders and where a phone recorded it.
  ffmpeg(
    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "3",
    "-metadata", `title=from ${home}/Videos/raw take.mov`, "-metadata", `artist=${NAME}`,
    "-metadata", `comment=${home}/Videos`, "-metadata", "location=+52.2297+021.0122/",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path.join(home, "Videos", `${LOGIN} take.mov`),
  );
  writeFileSync(path.join(home, "Videos", "broken.mp4"), "not a video at all");
  cloud = await startFakeCloud();
  await cloud.control({ reset: true, require_auth: true });
  engine = await startEngine({ env: { ...dirs, USER: LOGIN, LOGNAME: LOGIN } });
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  await socket.invoke("prefs_set", { key: "tavro.api_base", value: cloud.base });
});

after(async () => {
  socket?.close();
  await engine?.stop();
  cloud?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function turnSettles(projectId, rounds) {
  await eventually(async () => {
    const sent = (await cloud.log()).filter((r) => r.path === "/inference/stream").length;
    const state = await socket.invoke("chat_state", { projectId });
    return sent >= rounds && !state.streaming ? true : null;
  }, { what: `${rounds} model rounds, the last one answered`, timeoutMs: 240_000 });
}

test("every door to the cloud is driven", async () => {
  assert.deepEqual(await socket.invoke("auth_signup", { username: "kite-new", password: "pw" }).then((r) => r.ok), true);
  assert.deepEqual(await socket.invoke("auth_login", { username: "editor", password: "secret" }), { ok: true });

  const { id: projectId } = await socket.invoke("project_create", { name: "Wedding" });
  await socket.invoke("route_set", { route: `/p/${projectId}` });
  const take = path.join(home, "Videos", `${LOGIN} take.mov`);
  const imported = await eventually(async () => {
    const r = await socket.invoke("tool_run", { projectId, name: "import_media", args: { source: { path: take } } });
    return r.ok ? r : null;
  }, { what: "the tagged take imported" });
  const ref = JSON.stringify(imported).match(/"(media_[0-9a-f]+|library\/[^"]+)"/)?.[1];
  assert.ok(ref, JSON.stringify(imported));

  await socket.invoke("chat_load", { projectId });
  await socket.invoke("chat_set_controls", { projectId, model: "gemini-2.5-flash", mode: "autopilot" });
  await cloud.control({
    faults: [{ route: "/ai/generate_image", status: 500, times: 10, body: { detail: `upstream could not read ${home}/Pictures: Permission denied` } }],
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
      ]),
      textRound(`我找不到 ${home}/Videos 里的文件`),
      textRound("The image failed."),
    ],
  });
  const message = `请把${home}/Videos/婚礼 final.mp4加到时间线上 (Folder ${home}/Videos has my clips)`;
  assert.deepEqual(await socket.invoke("chat_send", { projectId, text: message }), { accepted: true });
  // Two rounds of the turn, then the wake-up after the failed image.
  await turnSettles(projectId, 3);
  const wake = (await cloud.log()).filter((r) => r.path === "/inference/stream").at(-1);
  assert.match(wake.body.round_input.user_text, /^Background work you started earlier has finished:/);

  const note = `ffmpeg said: ${home}/Videos/婚礼 final.mp4: Invalid data (I am ${LOGIN})`;
  assert.deepEqual(await socket.invoke("chat_feedback", { projectId, kind: "report", note }), { ok: true });
  assert.deepEqual(await socket.invoke("chat_feedback", { projectId, kind: "thumbs_down" }), { ok: true });
  const { id: emptyId } = await socket.invoke("project_create", { name: "Empty" });
  await socket.invoke("chat_load", { projectId: emptyId });
  assert.deepEqual(await socket.invoke("chat_feedback", { projectId: emptyId, kind: "report", note }), { ok: true });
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
