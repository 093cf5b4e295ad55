// Work follows the project the editor has open. After every transition that keeps a project's id
// (Save As of the closed and of the open project, with state made at rest, during its copy or by
// another instance on the same data; a switch and back; a rename; a delete and a new project in
// the same folder) every door reads and writes the folder the project has now: the agent's reads,
// edits and imports, the page's edits, imports, thumbnail and export, the background posters, the
// conversation and the job records. The folder a Save As leaves behind stays byte for byte as it
// was when the Save As answered, also while work begun before it (an export, a paid generation)
// finishes. The doors run in an order drawn from a seed (RK_SEED), printed with any failure.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { signIn, startFakeCloud } from "./lib/cloud.mjs";
import { freePort, startEngine } from "./lib/engine.mjs";
import { openSocket } from "./lib/socket.mjs";
import { seeded } from "./lib/seeded.mjs";
import { eventually } from "./lib/ui.mjs";
import { mcpPost } from "./lib/window.mjs";

const SEED = Number(process.env.RK_SEED ?? 78_121);
const draw = seeded(SEED);
const usage = { input_tokens: 10, output_tokens: 2, reasoning_tokens: 0, cost_usd: 0 };
const textRound = (text) => ({ result: { kind: "text", final_text: text, pending_calls: [], usage } });

let cloud;
let engine;
let socket;
let mcpPort;
let mcpSession;
let mcpId = 0;
let media;
let outputs;
let round = 0;

const page = (cmd, args = {}) => socket.invoke(cmd, args, 120_000);

async function mcp(name, args = {}) {
  const { text } = await mcpPost(mcpPort, mcpSession, {
    jsonrpc: "2.0",
    id: ++mcpId,
    method: "tools/call",
    params: { name, arguments: args },
  });
  const reply = JSON.parse(text.slice(text.indexOf("{")));
  assert.ok(reply.result, `${name}: ${text}`);
  return JSON.parse(reply.result.content[0].text);
}

/** Every file under the folder with the SHA-256 of its bytes, by path relative to it. */
function filesOf(dir) {
  const out = {};
  const walk = (sub) => {
    for (const name of readdirSync(path.join(dir, sub))) {
      const rel = sub ? `${sub}/${name}` : name;
      const full = path.join(dir, rel);
      if (statSync(full).isDirectory()) walk(rel);
      else out[rel] = createHash("sha256").update(readFileSync(full)).digest("hex");
    }
  };
  walk("");
  return out;
}

const readJson = (file) => JSON.parse(readFileSync(file, "utf8"));
const catalogOf = (dir) => (existsSync(`${dir}/internals/library.json`) ? readJson(`${dir}/internals/library.json`).clips : []);
const jobsOf = (dir) => (existsSync(`${dir}/internals/jobs.json`) ? readJson(`${dir}/internals/jobs.json`).jobs : []);

function ffmpeg(args) {
  const r = spawnSync("ffmpeg", ["-y", "-hide_banner", "-loglevel", "error", ...args]);
  assert.equal(r.status, 0, String(r.stderr));
}

/** A colour of its own for each round and door, so no two imported pictures share their bytes. */
function colour(n, door) {
  const level = (40 + n * 7) % 256;
  const hex = level.toString(16).padStart(2, "0");
  return door === 0 ? `0x${hex}2020` : `0x20${hex}20`;
}

function durationOf(file) {
  const r = spawnSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file]);
  return Number(String(r.stdout).trim());
}

async function folderOf(id) {
  const { projects } = await page("projects_list");
  return projects.find((p) => p.id === id)?.path;
}

/** A project open in the editor with two clips of two seconds on v1 (four seconds in all). */
async function openProjectWithClips(name, folder) {
  const created = await page("project_create", { name, aspect: "16:9", ...(folder ? { folder } : {}) });
  await page("route_set", { route: `/p/${created.id}` });
  const imported = await mcp("import_media", { source: { path: `${media}/clip.mp4` } });
  assert.equal(imported.ok, true, JSON.stringify(imported));
  const ref = imported.media_ref;
  const placed = await mcp("add_clips", {
    entries: [
      { media_ref: ref, track_id: "v1", timeline_in: 0, duration: 60 },
      { media_ref: ref, track_id: "v1", timeline_in: 60, duration: 60 },
    ],
  });
  assert.equal(placed.ok, true, JSON.stringify(placed));
  return created.id;
}

function videoClips(timeline) {
  return timeline.tracks.filter((t) => t.kind === "video").flatMap((t) => t.clips ?? []);
}

async function settledExport(jobId) {
  return eventually(
    () => socket.events.find((e) => e.event === "export_settled" && e.payload?.job_id === jobId)?.payload,
    { timeoutMs: 180_000, what: `the export ${jobId} to settle` },
  );
}

/**
 * Every door, once, on the project open at `dir`: the page's edit first (so the export's length
 * shows which timeline it rendered), the rest in an order drawn from the seed. Then the folder a
 * Save As left behind, when there is one, must hold exactly what it held when the Save As answered.
 */
async function checkDoors(what, id, dir, left) {
  round += 1;
  const tag = `r${round}`;
  const context = `${what} (RK_SEED=${SEED})`;
  await eventually(async () => (await page("app_status")).route === `/p/${id}`, { what: "the route" });
  const clips = videoClips((await mcp("get_timeline")).timeline);
  assert.equal(clips.length, 2, `${context}: the agent reads the open project's timeline`);
  await page("editor_edit", { projectId: id, action: "delete", args: { clip_ids: [clips[1].id] } });
  assert.equal(videoClips((await mcp("get_timeline")).timeline).length, 1, `${context}: the agent sees the page's edit`);

  const doors = {
    "the agent's edit": async () => {
      assert.equal((await mcp("add_track", { id: `v_${tag}`, kind: "video" })).ok, true);
      await eventually(() => readJson(`${dir}/internals/timeline.json`).tracks.some((t) => t.id === `v_${tag}`), {
        what: "the agent's track in the open folder",
      });
    },
    "the agent's import": async () => {
      ffmpeg(["-f", "lavfi", "-i", `color=c=${colour(round, 0)}:s=64x36:d=1`, "-frames:v", "1", `${media}/agent_${tag}.png`]);
      const r = await mcp("import_media", { source: { path: `${media}/agent_${tag}.png` } });
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.ok(catalogOf(dir).some((c) => String(c.filename ?? c.path).includes(`agent_${tag}`)));
    },
    "the page's import": async () => {
      ffmpeg(["-f", "lavfi", "-i", `color=c=${colour(round, 1)}:s=64x36:d=1`, "-frames:v", "1", `${media}/page_${tag}.png`]);
      await page("library_import_paths", { projectId: id, paths: [`${media}/page_${tag}.png`] });
      assert.ok(catalogOf(dir).some((c) => String(c.filename ?? c.path).includes(`page_${tag}`)));
    },
    "the page's thumbnail": async () => {
      const jpeg = readFileSync(`${media}/thumb.jpg`);
      assert.deepEqual(await page("preview_thumbnail_save", { projectId: id, data: jpeg.toString("base64") }), { saved: true });
      assert.ok(readFileSync(`${dir}/internals/thumbnail.jpg`).equals(jpeg));
    },
    "the page's export and its record": async () => {
      const out = `${outputs}/${tag}.mp4`;
      const started = await page("export_start", { projectId: id, outputPath: out, resolution: "480p" });
      assert.equal(started.ok, true, JSON.stringify(started));
      const settled = await settledExport(started.job_id);
      assert.equal(settled.status, "done", JSON.stringify(settled));
      assert.equal(settled.projectId, id);
      // The one clip left and the two-second end card.
      assert.ok(Math.abs(durationOf(out) - 4) < 0.3, `${out} lasts ${durationOf(out)} s`);
      assert.equal(jobsOf(dir).find((j) => j.id === started.job_id)?.status, "done");
    },
    "the background posters": async () => {
      await eventually(() => existsSync(`${dir}/internals/cache/posters`) && readdirSync(`${dir}/internals/cache/posters`).length > 0, {
        what: "a poster in the open folder",
      });
    },
    "the conversation": async () => {
      await cloud.control({ rounds: [textRound(`answer ${tag}`)] });
      assert.deepEqual(await page("chat_send", { projectId: id, text: `question ${tag}` }), { accepted: true });
      await eventually(
        () => existsSync(`${dir}/internals/transcript.json`) && readFileSync(`${dir}/internals/transcript.json`, "utf8").includes(`answer ${tag}`),
        { what: "the conversation saved in the open folder" },
      );
    },
  };
  const order = Object.keys(doors);
  for (let i = order.length - 1; i > 0; i -= 1) {
    const j = Math.floor(draw() * (i + 1));
    [order[i], order[j]] = [order[j], order[i]];
  }
  for (const door of order) {
    try {
      await doors[door]();
    } catch (error) {
      error.message = `${context}, ${door} (doors in the order ${order.join(", ")}): ${error.message}`;
      throw error;
    }
  }
  if (left) {
    assert.deepEqual(filesOf(left.dir), left.files, `${context}: the folder left behind changed`);
  }
}

/** Saves the project elsewhere through `via` and takes the folder it leaves as it is then. */
async function saveAs(via, id, name) {
  const from = await folderOf(id);
  const to = path.join(engine.root, "home", "Films", `${name} ${round}`);
  const answer = await via.invoke("project_save_as", { id, folder: to }, 120_000);
  assert.equal(answer.path, to);
  return { from, to, left: { dir: from, files: filesOf(from) } };
}

before(async () => {
  cloud = await startFakeCloud();
  await cloud.control({ reset: true, require_auth: true });
  mcpPort = await freePort();
  engine = await startEngine({ args: ["--mcp-port", String(mcpPort)] });
  socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
  // Attached as the page is, so the engine's events (an export settling) reach the test.
  await page("app_attach");
  await page("prefs_set", { key: "tavro.api_base", value: cloud.base });
  await signIn(socket);
  media = path.join(engine.root, "home", "media");
  outputs = path.join(engine.root, "home", "out");
  mkdirSync(media, { recursive: true });
  mkdirSync(outputs, { recursive: true });
  // Picture only: a clip without linked sound leaves the timeline when its picture is deleted.
  ffmpeg(["-f", "lavfi", "-i", "testsrc=s=160x90:r=30:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", `${media}/clip.mp4`]);
  ffmpeg(["-f", "lavfi", "-i", "color=c=red:s=64x36:d=1", "-frames:v", "1", `${media}/red.png`]);
  ffmpeg(["-f", "lavfi", "-i", "color=c=green:s=64x36:d=1", "-frames:v", "1", `${media}/thumb.jpg`]);
  await eventually(async () => {
    mcpSession = (await mcpPost(mcpPort, null, {
      jsonrpc: "2.0",
      id: ++mcpId,
      method: "initialize",
      params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "moves", version: "1" } },
    })).session;
    return Boolean(mcpSession);
  }, { what: "the MCP server" });
  await mcpPost(mcpPort, mcpSession, { jsonrpc: "2.0", method: "notifications/initialized" });
});

after(async () => {
  socket?.close();
  await engine?.stop();
  cloud?.stop();
});

test("a Save As of the closed project, after a tool host or conversation was made for it at rest", async () => {
  for (const atRest of ["tool_run", "chat_load"]) {
    const id = await openProjectWithClips(`At rest ${atRest}`);
    await page("route_set", { route: "/" });
    if (atRest === "tool_run") await page("tool_run", { projectId: id, name: "get_timeline", args: {} });
    else await page("chat_load", { projectId: id });
    const { to, left } = await saveAs(socket, id, `closed ${atRest}`);
    await page("route_set", { route: `/p/${id}` });
    await checkDoors(`Save As of the closed project after a ${atRest} at rest`, id, to, left);
    await page("route_set", { route: "/" });
  }
});

test("a Save As of the open project, with page doors sent while it copies", async () => {
  const id = await openProjectWithClips("Copied slowly");
  // A large file makes the copy take a while, so the doors below arrive during it.
  writeFileSync(`${await folderOf(id)}/library/large.bin`, Buffer.alloc(300 * 1024 * 1024));
  const from = await folderOf(id);
  const to = path.join(engine.root, "home", "Films", "copied slowly");
  const saving = page("project_save_as", { id, folder: to });
  await eventually(() => existsSync(to), { what: "the copy to start" });
  ffmpeg(["-f", "lavfi", "-i", "color=c=yellow:s=64x36:d=1", "-frames:v", "1", `${media}/during.png`]);
  const during = await Promise.allSettled([
    page("tool_run", { projectId: id, name: "get_timeline", args: {} }),
    page("chat_load", { projectId: id }),
    page("library_import_paths", { projectId: id, paths: [`${media}/during.png`] }),
  ]);
  assert.equal((await saving).path, to);
  const left = { dir: from, files: filesOf(from) };
  // An import sent during the copy is refused in a sentence, or lands where the project went.
  // The refusal may come as the call's error or as the file's entry in a batch answer.
  const imported = during[2];
  const refusal = /^cannot library\.\w+: the project (is closing|was saved to another folder)/;
  if (imported.status === "rejected") {
    assert.match(imported.reason.message, refusal);
  } else if (imported.value.imported?.length) {
    assert.ok(catalogOf(to).some((c) => String(c.filename ?? c.path).includes("during")), JSON.stringify(imported.value));
  } else {
    assert.equal(imported.value.failed?.length, 1, JSON.stringify(imported.value));
    assert.match(imported.value.failed[0].error, refusal);
    assert.ok(!catalogOf(from).some((c) => String(c.filename ?? c.path).includes("during")), "nothing lands in the folder left behind");
  }
  await checkDoors("Save As of the open project with page doors during its copy", id, to, left);
  await page("route_set", { route: "/" });
});

test("a Save As made by another instance on the same data", async () => {
  const id = await openProjectWithClips("Two instances");
  await page("route_set", { route: "/" });
  await page("tool_run", { projectId: id, name: "get_timeline", args: {} });
  await page("chat_load", { projectId: id });
  const other = await startEngine({ root: engine.root });
  try {
    const otherSocket = await openSocket({ port: other.port, token: other.token, origin: other.origin });
    const { to, left } = await saveAs(otherSocket, id, "other instance");
    otherSocket.close();
    await other.stop({ keepData: true });
    await page("route_set", { route: `/p/${id}` });
    await checkDoors("Save As by another instance", id, to, left);
  } finally {
    await other.stop({ keepData: true });
  }
  await page("route_set", { route: "/" });
});

test("a switch and back, and a rename, keep every door on the project's folder", async () => {
  const switched = await openProjectWithClips("Switched");
  const { id: other } = await page("project_create", { name: "Other" });
  await page("route_set", { route: `/p/${other}` });
  await page("tool_run", { projectId: switched, name: "get_timeline", args: {} });
  await page("route_set", { route: `/p/${switched}` });
  await checkDoors("a switch and back", switched, await folderOf(switched), null);

  const renamed = await openProjectWithClips("Before the rename");
  await page("route_set", { route: "/" });
  await page("project_rename", { id: renamed, name: "Renamed" });
  await page("tool_run", { projectId: renamed, name: "get_timeline", args: {} });
  await page("route_set", { route: `/p/${renamed}` });
  await checkDoors("a rename", renamed, await folderOf(renamed), null);
  await page("route_set", { route: "/" });
});

test("a new project made where a deleted one was keeps only its own job records", async () => {
  const folder = path.join(engine.root, "home", "Films", "Same folder");
  const first = await openProjectWithClips("First", folder);
  const done = await mcp("export", { output_path: `${outputs}/first.mp4`, resolution: "480p" });
  assert.equal(done.ok, true, JSON.stringify(done));
  await settledExport(done.job_id);
  await page("route_set", { route: "/" });
  await page("project_delete", { id: first, permanent: true });
  assert.equal(existsSync(folder), false);
  const second = await openProjectWithClips("Second", folder);
  await checkDoors("a new project where a deleted one was", second, folder, null);
  assert.equal(jobsOf(folder).some((j) => j.id === done.job_id), false);
  await page("route_set", { route: "/" });
});

test("an export and a paid generation begun before a Save As finish in the project's new folder", async () => {
  const png = readFileSync(`${media}/red.png`).toString("base64");
  await cloud.control({ ai_media: [{ b64: png, ext: ".png" }], ai_delay_ms: 3000 });
  const id = await openProjectWithClips("Spanning");
  const from = await folderOf(id);
  // The export renders a longer timeline, so it is still running when the Save As closes.
  const long = `${media}/long.mp4`;
  ffmpeg(["-f", "lavfi", "-i", "testsrc=s=1280x720:r=30:d=20", "-c:v", "libx264", "-pix_fmt", "yuv420p", long]);
  const imported = await mcp("import_media", { source: { path: long } });
  await mcp("add_clips", { entries: [{ media_ref: imported.media_ref, track_id: "v1", timeline_in: 120, duration: 600 }] });
  const generated = await mcp("generate_image", { prompt: "a kite", name: "kite" });
  assert.equal(generated.ok, true, JSON.stringify(generated));
  const exported = await mcp("export", { output_path: `${outputs}/spanning.mp4`, resolution: "720p" });
  assert.equal(exported.ok, true, JSON.stringify(exported));

  const { to, left } = await saveAs(socket, id, "spanning");
  await settledExport(exported.job_id);
  const ref = generated.assets[0].media_ref;
  await eventually(() => {
    const row = catalogOf(to).find((c) => c.id === ref);
    return row && !("status" in row) && existsSync(path.join(to, row.path));
  }, { what: "the generated image in the new folder" });
  const records = jobsOf(to);
  assert.equal(records.find((j) => j.id === exported.job_id)?.status, "done");
  assert.equal(records.find((j) => j.kind === "generation")?.status, "done");
  await new Promise((r) => setTimeout(r, 1000));
  // The encode's own scratch folder in the derived-file cache (never part of a copy) is removed
  // from where the encode began once it ends; nothing else there moves.
  const withoutScratch = (files) =>
    Object.fromEntries(Object.entries(files).filter(([rel]) => !rel.startsWith("internals/cache/renderer/")));
  assert.deepEqual(withoutScratch(filesOf(from)), withoutScratch(left.files), "the folder left behind changed");
  await cloud.control({ ai_delay_ms: 0 });
  await page("route_set", { route: "/" });
});

test("a Duplicate made while a generation runs says the copy's placeholder finishes in the original", async () => {
  const png = readFileSync(`${media}/red.png`).toString("base64");
  await cloud.control({ ai_media: [{ b64: png, ext: ".png" }], ai_delay_ms: 2000 });
  const id = await openProjectWithClips("Duplicated");
  const generated = await mcp("generate_image", { prompt: "a kite", name: "kite" });
  const ref = generated.assets[0].media_ref;
  const copy = await page("project_duplicate", { id });
  const original = await folderOf(id);
  await eventually(() => {
    const row = catalogOf(original).find((c) => c.id === ref);
    return row && !("status" in row);
  }, { what: "the image in the original" });
  const copied = catalogOf(copy.path).find((c) => c.id === ref);
  assert.equal(copied?.status, "failed");
  assert.match(copied.error, /finishes in the original project/);
  assert.equal(jobsOf(copy.path).some((j) => j.status === "running"), false);
  await cloud.control({ ai_delay_ms: 0 });
  await page("route_set", { route: "/" });
});
