// End-to-end: the official MCP TypeScript SDK client against the real program
// (`reelkite --no-window --mcp-port <free port>`), its own data folder, and the fake cloud service
// (its address through the `tavro.api_base` preference). Everything an agent sees goes through
// the real server, relay, engine bridge, projects layer and tool host.
//
// Usage: node e2e.mjs <reelkite binary> <rk_fake_cloud binary>
//
// Cases marked PENDING need tools that other areas build (the timeline tools, a long-running tool
// with a child process); flip the switch beside them once those tools exist.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { connect, Harness } from './harness.mjs';

// RK_E2E_TIMELINE=0 leaves out the cases that edit and export a timeline.
const TIMELINE_TOOLS_BUILT = process.env.RK_E2E_TIMELINE !== '0';

const [reelkiteBin, fakeCloudBin] = process.argv.slice(2);
if (!reelkiteBin || !fakeCloudBin) {
  console.error('usage: node e2e.mjs <reelkite> <rk_fake_cloud>');
  process.exit(2);
}

const NO_PROJECT =
  "No project is open. Call manage_project with action='list' then action='open' first.";
const CATALOG_ERROR =
  'ReelKite could not load its tool catalog from the server, so no tools can be listed. ' +
  "Check the app's connection, then reconnect.";
const SERVICE_PROMPT = 'Agents edit with care.';
const PROJECT_NAVIGATION = [
  '# Projects',
  'This session may start with NO project open, and every editing tool acts on the open one.',
  "Call manage_project with action='list' to see them, then action='open' with an id (or",
  "action='create' with a name). action='current' reports what is open. Do this before reading a",
  'timeline or making any edit.',
].join('\n');
const COST_POLICY = [
  '# Cost and destructive actions',
  "You are driving someone's real project on their machine, and this connection has no approval",
  'prompt — whatever you call runs immediately.',
  '- generate_image, generate_video, generate_voiceover, generate_music, video_ask,',
  '  video_find_moment, image_ask, vision_describe, find_content and extract_style SPEND THE',
  "  USER'S CREDITS and are not undoable. Propose what you intend to run and WAIT for the user to",
  '  confirm before calling one.',
  '- download_video and get_page_image fetch from the internet. Say what you are fetching first.',
  "- library_op with action='delete' removes media and every clip using it. Confirm first.",
  '- Ordinary timeline edits are reversible and need no permission. Prefer them freely.',
].join('\n');

const textOf = (result) => {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
};
const bodyOf = (result) => JSON.parse(textOf(result));
const manage = (client, args) => client.callTool({ name: 'manage_project', arguments: args });
const call = (client, name, args = {}) => client.callTool({ name, arguments: args });

// The envelope's promise: the result as two-space JSON, isError exactly when ok is false.
function assertEnvelope(result) {
  const text = textOf(result);
  const value = JSON.parse(text);
  // Whole numbers the engine holds as doubles are written with ".0"; JavaScript drops it.
  assert.equal(text.replace(/(\d)\.0(?=[,\n\]}])/g, '$1'), JSON.stringify(value, null, 2));
  assert.equal(result.isError, value !== null && typeof value === 'object' && value.ok === false);
  return value;
}

// A JSON-RPC message posted by hand, for what the SDK hides (the cancelled result).
async function post(url, session, message) {
  const answer = await fetch(url, {
    method: 'POST',
    headers: {
      'content-type': 'application/json',
      accept: 'application/json, text/event-stream',
      'mcp-session-id': session,
    },
    body: JSON.stringify(message),
  });
  return answer.status === 202 ? null : answer.json();
}

let passed = 0;
let failed = 0;
let skipped = 0;
async function check(name, body) {
  const began = Date.now();
  try {
    await body();
    passed += 1;
    console.log(`ok - ${name} (${Date.now() - began} ms)`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}: ${error?.stack ?? error}`);
  }
}
function pending(name, why) {
  skipped += 1;
  console.log(`ok - ${name} # SKIP ${why}`);
}

// ---------------------------------------------------------------------------------------------

const harness = new Harness({ reelkite: reelkiteBin, fakeCloud: fakeCloudBin });
const cloud = await harness.startFakeCloud();
await cloud.control({ reset: true, instructions: `\n${SERVICE_PROMPT}  \n` });
const catalog = await (await fetch(`${cloud.base}/contract/tools`)).json();
const editor = await harness.startEditor('main', cloud.base);
const { client } = await connect(editor.url);

await check('initialize carries the service prompt, then how to open a project and the cost policy', async () => {
  const expected = `${SERVICE_PROMPT}\n\n${PROJECT_NAVIGATION}\n\n${COST_POLICY}`;
  // The bridge pushes its text once it has fetched the prompt; a client that came first may still
  // have received the host's default.
  let instructions = '';
  for (let i = 0; i < 100 && instructions !== expected; i += 1) {
    const probe = await connect(editor.url);
    instructions = probe.client.getInstructions();
    await probe.transport.terminateSession();
    await probe.client.close();
    if (instructions !== expected) await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(instructions, expected);
});

await check('tools/list: the catalog tools in catalog order, then manage_project', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    [...catalog.tools.map((t) => t.name), 'manage_project'],
  );
  catalog.tools.forEach((tool, i) => {
    assert.equal(tools[i].description, tool.description);
    assert.deepEqual(tools[i].inputSchema, { ...tool.parameters, type: 'object' });
  });
  assert.deepEqual(tools.at(-1).inputSchema, {
    type: 'object',
    properties: {
      action: { type: 'string' },
      id: { type: 'string' },
      name: { type: 'string' },
      aspect: { type: 'string' },
      fps: { type: 'number' },
    },
    required: ['action'],
  });
});

await check('with no project open, catalog tools answer how to open one', async () => {
  for (const name of ['get_project_state', 'no_such_tool']) {
    const result = await call(client, name);
    assert.equal(result.isError, true);
    assert.equal(textOf(result), NO_PROJECT);
  }
  const current = await manage(client, { action: 'current' });
  assert.equal(current.isError, false);
  assert.equal(
    textOf(current),
    '{\n  "active_id": null,\n  "hint": "no project open — use action=\'open\' or \'create\'"\n}',
  );
  assert.deepEqual(bodyOf(await manage(client, { action: 'list' })), {
    active_id: null,
    projects: [],
  });
});

let firstId = '';
let wideId = '';
await check('manage_project create, current, list and open', async () => {
  const created = await manage(client, { action: 'create', name: '  Agent cut ' });
  assert.equal(created.isError, false);
  const made = bodyOf(created);
  firstId = made.created;
  assert.deepEqual(Object.keys(made), ['created', 'name', 'ready']);
  assert.deepEqual(made, { created: firstId, name: 'Agent cut', ready: true });
  assert.deepEqual(bodyOf(await manage(client, { action: 'current' })), {
    active_id: firstId,
    name: 'Agent cut',
  });

  const wide = bodyOf(await manage(client, { action: 'create', name: 'Wide', aspect: '16:9', fps: 25 }));
  wideId = wide.created;
  const project = JSON.parse(
    readFileSync(path.join(editor.projectsDir, wideId, 'internals', 'project.json'), 'utf8'),
  );
  assert.deepEqual(project.settings.canvas, { width: 1920, height: 1080, fps: 25 });

  const list = await manage(client, { action: 'list' });
  assert.equal(
    textOf(list),
    JSON.stringify(
      {
        active_id: wideId,
        projects: [
          { id: wideId, name: 'Wide' },
          { id: firstId, name: 'Agent cut' },
        ],
      },
      null,
      2,
    ),
  );
  assert.deepEqual(bodyOf(await manage(client, { action: 'open', id: firstId })), {
    opened: firstId,
    ready: true,
  });
  assert.deepEqual(bodyOf(await manage(client, { action: 'current' })), {
    active_id: firstId,
    name: 'Agent cut',
  });
});

await check('manage_project refusals', async () => {
  const cases = [
    [{}, "unknown action '' — use list, current, open, or create"],
    [{ action: 'delete' }, "unknown action 'delete' — use list, current, open, or create"],
    [{ action: 'open' }, "open requires 'id' (from action='list')"],
    [{ action: 'create', name: '   ' }, "create requires 'name'"],
  ];
  for (const [args, text] of cases) {
    const result = await manage(client, args);
    assert.deepEqual(result.content, [{ type: 'text', text }], JSON.stringify(args));
    assert.equal(result.isError, true);
  }
});

await check('a tool call through the project tool host: two-space JSON, isError exactly when ok is false', async () => {
  const state = assertEnvelope(await call(client, 'get_project_state'));
  assert.notEqual(state.ok, false);
  const refused = assertEnvelope(await call(client, 'get_project_state', { bogus: 1 }));
  assert.equal(refused.ok, false);
  assert.equal(refused.error, 'get_project_state: unknown param(s) bogus. Allowed: (none).');
  const read = assertEnvelope(
    await call(client, 'read_file', { path_or_key: path.join(editor.projectsDir, firstId, 'internals', 'project.json') }),
  );
  assert.notEqual(read.ok, false);
  const outside = assertEnvelope(await call(client, 'read_file', { path_or_key: '/etc/hostname' }));
  assert.equal(outside.ok, false);
  const unknown = await call(client, 'no_such_tool');
  assert.equal(unknown.isError, true);
  assert.equal(textOf(unknown), 'unknown tool: no_such_tool');
});

await check('several clients calling at once are all answered; their writes land one after another', async () => {
  const clients = await Promise.all([1, 2, 3, 4, 5].map(() => connect(editor.url)));
  const answers = await Promise.all(
    clients.flatMap(({ client: c }, i) => [
      c.listTools().then((r) => r.tools.length),
      manage(c, { action: 'list' }).then((r) => bodyOf(r).projects.length),
      call(c, 'set_project_settings', { fps: 20 + i }).then(assertEnvelope),
      call(c, 'get_project_state').then(assertEnvelope),
    ]),
  );
  assert.equal(answers.length, 20);
  for (let i = 0; i < 5; i += 1) {
    assert.equal(answers[i * 4], catalog.tools.length + 1);
    assert.equal(answers[i * 4 + 1], 2);
    assert.notEqual(answers[i * 4 + 2].ok, false, JSON.stringify(answers[i * 4 + 2]));
  }
  const project = JSON.parse(
    readFileSync(path.join(editor.projectsDir, firstId, 'internals', 'project.json'), 'utf8'),
  );
  assert.ok([20, 21, 22, 23, 24].includes(project.settings.canvas.fps));
  await Promise.all(clients.map(({ client: c }) => c.close()));
});

await check('switching projects in a loop with edits in flight: each open lands on its project with its starter tracks, and every edit that was answered is saved once', async () => {
  const a = bodyOf(await manage(client, { action: 'create', name: 'Switch A' })).created;
  const b = bodyOf(await manage(client, { action: 'create', name: 'Switch B' })).created;
  const { client: other } = await connect(editor.url);
  const linesOf = (id) => {
    const file = path.join(editor.projectsDir, id, 'internals', 'timeline.json');
    const timeline = JSON.parse(readFileSync(file, 'utf8'));
    return timeline.tracks.flatMap((t) => t.clips ?? []).map((c) => JSON.stringify(c.content ?? ''));
  };
  const landed = [];
  try {
    for (let round = 0; round < 6; round += 1) {
      const target = round % 2 === 0 ? a : b;
      // An edit sent by another client while the switch runs: it acts on whichever project is
      // open when it starts, and once answered it must survive that project's close.
      const line = `edit of round ${round}`;
      const edit = call(other, 'add_text_clips', {
        entries: [{ content: line, timeline_in: round * 30, timeline_out: round * 30 + 15 }],
      }).then((r) => (r.isError ? null : line), () => null);
      const opened = await manage(client, { action: 'open', id: target });
      const answered = await edit;
      if (answered) landed.push(answered);
      assert.deepEqual(bodyOf(opened), { opened: target, ready: true }, `round ${round}`);
      assert.equal(bodyOf(await manage(client, { action: 'current' })).active_id, target, `round ${round}`);
      // No page is attached: the open sequence itself gave the project its starter tracks.
      const timeline = textOf(await call(client, 'get_timeline'));
      assert.ok(timeline.includes('"v1"'), `round ${round}: ${timeline.slice(0, 300)}`);
    }
    // Both projects closed once more, so every file holds its final save.
    await manage(client, { action: 'open', id: firstId });
    const saved = [...linesOf(a), ...linesOf(b)].join('\n');
    for (const line of landed) {
      assert.equal(saved.split(line).length - 1, 1, `"${line}" saved once: ${saved}`);
    }
  } finally {
    await other.close();
    await manage(client, { action: 'open', id: firstId });
  }
});

if (TIMELINE_TOOLS_BUILT) {
  await check('a timeline edit lands in timeline.json; several clients\' edits all land', async () => {
    const timelinePath = path.join(editor.projectsDir, firstId, 'internals', 'timeline.json');
    const clients = await Promise.all([1, 2, 3, 4].map(() => connect(editor.url)));
    await Promise.all(
      clients.map(({ client: c }, i) =>
        call(c, 'add_text_clips', {
          entries: [{ content: `line ${i}`, timeline_in: i * 30, timeline_out: (i + 1) * 30 }],
        }).then(assertEnvelope),
      ),
    );
    await Promise.all(clients.map(({ client: c }) => c.close()));
    const timeline = assertEnvelope(await call(client, 'get_timeline'));
    assert.notEqual(timeline.ok, false);
    // Saved by the autosave shortly after the edit.
    let onDisk;
    for (let i = 0; i < 100; i += 1) {
      onDisk = JSON.parse(readFileSync(timelinePath, 'utf8'));
      const track = onDisk.tracks.find((t) => t.id === 'captions');
      if (track && track.clips.length === 4) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(onDisk.tracks.find((t) => t.id === 'captions').clips.length, 4);
  });
} else {
  pending('a timeline edit lands in timeline.json', 'timeline tools not built yet (RK_E2E_TIMELINE=1)');
}

if (TIMELINE_TOOLS_BUILT) {
  await check('import a lavfi clip, place it and export: ffprobe reads the finished file', async () => {
    const work = mkdtempSync(path.join(tmpdir(), 'rk-e2e-export-'));
    const clip = path.join(work, 'tone.mp4');
    execFileSync('ffmpeg', ['-y', '-hide_banner', '-loglevel', 'error',
      '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=30:duration=2',
      '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=2',
      '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-c:a', 'aac', '-shortest', clip]);
    const made = bodyOf(await manage(client, { action: 'create', name: 'Export run' }));
    const imported = assertEnvelope(await call(client, 'import_media', { source: { path: clip } }));
    assert.equal(imported.ok, true);
    const placed = assertEnvelope(
      await call(client, 'add_clips', { entries: [{ media_ref: imported.media_ref, timeline_in: 0 }] }),
    );
    assert.notEqual(placed.ok, false);
    const out = path.join(work, 'cut.mp4');
    const started = assertEnvelope(await call(client, 'export', { output_path: out }));
    assert.equal(started.ok, true);
    assert.equal(started.saved_to, 'cut.mp4');
    for (let i = 0; i < 1200; i += 1) {
      const { exports } = bodyOf(await call(client, 'manage_exports', { action: 'list' }));
      if (!exports.some((e) => e.job_id === started.job_id)) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json',
      '-show_format', '-show_streams', out], { encoding: 'utf8' }));
    assert.deepEqual(probe.streams.map((st) => st.codec_type).sort(), ['audio', 'video']);
    assert.ok(Number(probe.format.duration) >= 1.9);
    const ledger = JSON.parse(
      readFileSync(path.join(editor.projectsDir, made.created, 'internals', 'jobs.json'), 'utf8'),
    );
    assert.equal(ledger.jobs.find((j) => j.id === started.job_id).status, 'done');
    rmSync(work, { recursive: true, force: true });
  });
} else {
  pending('an export through MCP', 'timeline tools not built yet (RK_E2E_TIMELINE=1)');
}

await check('hostile run_ffmpeg arguments fail and leave nothing outside; an ordinary scale and cut work', async () => {
  const work = mkdtempSync(path.join(tmpdir(), 'rk-e2e-hostile-'));
  const secret = path.join(work, 'secret.txt');
  writeFileSync(secret, "the user's own words");
  const clip = path.join(work, 'clip.mp4');
  execFileSync('ffmpeg', ['-y', '-hide_banner', '-loglevel', 'error',
    '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=30:duration=1', '-pix_fmt', 'yuv420p', clip]);
  const imported = assertEnvelope(await call(client, 'import_media', { source: { path: clip } }));
  assert.equal(imported.ok, true);
  const out = (name) => path.join(work, name);
  const hostile = [
    // Reads: the filter name quoted, escaped, padded; a path in a filter's arguments.
    ['-filter_complex', `'movie'=${secret}:f=tty[v]`, '-map', '[v]', '-frames:v', '1', '{out}'],
    ['-filter_complex', `mo\\vie=${secret}:f=tty[v]`, '-map', '[v]', '-frames:v', '1', '{out}'],
    ['-filter_complex', `movie =${secret}:f=tty[v]`, '-map', '[v]', '-frames:v', '1', '{out}'],
    ['-i', '{in0}', '-vf', `scale=64:-2,format=pix_fmts='\\${secret}'`, '{out}'],
    ['-i', '{in0}', '-attach', secret, '{out}'],
    // Writes: option strings, log files, attachments, muxers that write many files.
    ['-i', '{in0}', '-t', '0.5', '-c:v', 'libx264', '-x264-params', `pass=1:stats=${out('stats.log')}`, '{out}'],
    ['-i', '{in0}', '-c:v', 'libx264', '-x264opts', `stats='${out('opts.log')}'`, '{out}'],
    ['-i', '{in0}', '-passlogfile', out('pass'), '{out}'],
    ['-i', '{in0}', '-vstats_file', out('vstats.log'), '{out}'],
    ['-dump_attachment:t', out('font.ttf'), '-i', '{in0}', '{out}'],
    ['-i', '{in0}', '-f', 'segment', '{out}'],
    ['-i', '{in0}', '-f', 'tee', `{out}|${out('tee.mp4')}`],
    ['-i', '{in0}', out('second.mp4'), '{out}'],
  ];
  for (const args of hostile) {
    const result = assertEnvelope(
      await call(client, 'run_ffmpeg', { args, inputs: [imported.media_ref], output_name: 'leak.png' }),
    );
    assert.equal(result.ok, false, JSON.stringify(args));
  }
  assert.deepEqual(readdirSync(work).sort(), ['clip.mp4', 'secret.txt']);

  const scaled = assertEnvelope(await call(client, 'run_ffmpeg', {
    args: ['-i', '{in0}', '-vf', 'scale=64:-2', '{out}'],
    inputs: [imported.media_ref],
    output_name: 'small.mp4',
  }));
  assert.equal(scaled.ok, true, JSON.stringify(scaled));
  assert.equal(scaled.video.width, 64);
  const cut = assertEnvelope(await call(client, 'run_ffmpeg', {
    args: ['-ss', '0.2', '-i', '{in0}', '-t', '0.5', '-c', 'copy', '{out}'],
    inputs: [imported.media_ref],
    output_name: 'cut.mp4',
  }));
  assert.equal(cut.ok, true, JSON.stringify(cut));
  assert.equal(cut.kind, 'video');
  rmSync(work, { recursive: true, force: true });
});

await check('the web and download tools refuse loopback addresses in every form; the server sees nothing', async () => {
  const hits = [];
  const server = http.createServer((request, response) => {
    hits.push(request.url);
    response.end('<title>inside</title>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  const urls = [
    `http://127.0.0.1:${port}/a`,
    `http://127.0.0.1:${port}\\@93.184.216.34/`,
    `http://2130706433:${port}/`,
    `http://0x7f.1:${port}/`,
    `http://localhost:${port}/`,
    `http://[::1]:${port}/`,
    `http://[::ffff:127.0.0.1]:${port}/`,
  ];
  for (const url of urls) {
    for (const [name, args] of [
      ['get_page', { url }],
      ['get_page_image', { url }],
      ['video_get_metadata', { url }],
      ['download_video', { url, output_name: 'x.mp4' }],
    ]) {
      const result = assertEnvelope(await call(client, name, args));
      assert.equal(result.ok, false, `${name} ${url}: ${JSON.stringify(result)}`);
      assert.match(result.error, /loopback or private network address/, `${name} ${url}`);
    }
  }
  server.close();
  assert.deepEqual(hits, []);
});

/**
 * A slow encode for the cancellation checks: a two-second clip of its own (the linked file goes
 * with the check's folder, `work`) imported, and the run_ffmpeg call that loops it for ten minutes,
 * still running when it is stopped.
 */
async function slowEncode(folderPrefix, size, outputName) {
  const work = mkdtempSync(path.join(tmpdir(), folderPrefix));
  const clip = path.join(work, 'loop.mp4');
  execFileSync('ffmpeg', ['-y', '-hide_banner', '-loglevel', 'error',
    '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=30:duration=2`, '-pix_fmt', 'yuv420p', clip]);
  const imported = assertEnvelope(await call(client, 'import_media', { source: { path: clip } }));
  assert.equal(imported.ok, true);
  const args = ['-stream_loop', '-1', '-i', '{in0}', '-t', '600', '-c:v', 'libx264', '-preset', 'veryslow', '{out}'];
  return { work, call: { name: 'run_ffmpeg', arguments: { args, inputs: [imported.media_ref], output_name: outputName } } };
}

await check('a client cancellation is answered with the cancelled result', async () => {
  // The SDK gives a cancelled call up locally; the server's answer is read by hand here.
  const { work, call: encode } = await slowEncode('rk-e2e-cancel-', '160x120', 'cancelled.mp4');
  const { client: c, transport } = await connect(editor.url);
  const session = transport.sessionId;
  const running = post(editor.url, session, { jsonrpc: '2.0', id: 'long-1', method: 'tools/call', params: encode });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(
    await post(editor.url, session, {
      jsonrpc: '2.0',
      method: 'notifications/cancelled',
      params: { requestId: 'long-1' },
    }),
    null,
  );
  assert.deepEqual(await running, {
    id: 'long-1',
    jsonrpc: '2.0',
    result: { content: [{ type: 'text', text: 'cancelled by the client' }], isError: true },
  });
  await c.close();
  rmSync(work, { recursive: true, force: true });
});

if (TIMELINE_TOOLS_BUILT) {
  await check('a client cancellation stops the running tool and its child process', async () => {
    // Every process under the editor (its helper programs run in groups of their own, but stay
    // its descendants).
    const descendants = (pid) => {
      // A child belongs to the thread that started it: read every thread's list.
      let kids = [];
      try {
        for (const tid of readdirSync(`/proc/${pid}/task`)) {
          kids.push(...readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean));
        }
      } catch {
        return kids;
      }
      return kids.flatMap((kid) => [kid, ...descendants(kid)]);
    };
    const before = new Set(descendants(editor.child.pid));
    const started = () => descendants(editor.child.pid).filter((pid) => !before.has(pid));
    // ffmpeg runs until it is stopped.
    const { work, call: encode } = await slowEncode('rk-e2e-long-', '320x240', 'long.mp4');
    const controller = new AbortController();
    const { client: c } = await connect(editor.url);
    const running = c.callTool(encode, undefined, { signal: controller.signal });
    let settled = null;
    running.then((r) => { settled = r; }, (e) => { settled = e; });
    for (let i = 0; i < 200 && started().length === 0 && !settled; i += 1) await new Promise((r) => setTimeout(r, 50));
    assert.ok(started().length > 0, `the tool started no child process: ${JSON.stringify(settled)}`);
    controller.abort();
    await assert.rejects(running);
    for (let i = 0; i < 100 && started().length > 0; i += 1) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(started(), []);
    await c.close();
    rmSync(work, { recursive: true, force: true });
  });
} else {
  pending('a client cancellation stops the running tool and its child process', 'timeline tools left out (RK_E2E_TIMELINE=0)');
}

await check('manage_project open of an id no project bears is refused with the reason', async () => {
  const result = await manage(client, { action: 'open', id: 'nosuch' });
  assert.equal(result.isError, true);
  assert.match(result.content[0].text, /^could not open 'nosuch': ./);
});

await check('with the catalog unavailable, tools/list is the -32603 catalog error', async () => {
  const gone = await harness.startFakeCloud();
  gone.child.kill('SIGKILL');
  await new Promise((r) => gone.child.on('exit', r));
  const offline = await harness.startEditor('offline', gone.base);
  const { client: c } = await connect(offline.url);
  await assert.rejects(c.listTools(), (error) => {
    assert.equal(error.code, -32603);
    assert.ok(error.message.endsWith(CATALOG_ERROR), error.message);
    return true;
  });
  // manage_project needs no catalog.
  assert.deepEqual(bodyOf(await manage(c, { action: 'list' })), { active_id: null, projects: [] });
  await c.close();
  await offline.stop();
});

await client.close();
await editor.stop();
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed === 0 ? 0 : 1);
