// What one large tools/call costs the running program: its peak memory as a multiple of the
// request's body, and how long another client's small call waits while it runs. Three calls, each
// at every size asked for: a text clip whose content is the whole body (the call lands in the
// timeline, its undo history and its saved file); text clip entries `{}`, three bytes each, the
// most values a body can hold (refused 413 by the server once its reading passes the values one
// request may hold); many small real clips of four values each (65,000 of them in 3.5 MiB); and
// run_ffmpeg
// with the whole body as its arguments' text (refused at once: what the server, the relay and the
// argument checks cost alone). Meanwhile a second client sends `manage_project current` (answered on the editor
// thread) and `ping` (answered by the server alone) one after another; the worst wait of each is
// printed. Each call runs in a program started for it, so what an earlier call left to the
// allocator does not hide this one's cost. Peak memory is the process's high-water mark (VmHWM,
// reset just before the call through /proc/<pid>/clear_refs) less its resident size then.
//
//   node bench/mcp/big_call.mjs <reelkite> <rk_fake_cloud> [MiB ...]     (default 4 16)
//   cmake --build build --target rk_mcp_big_call_bench
//
// Needs testing/mcp-client's node_modules (npm ci there). Reports and asserts nothing else.
import { readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { connect, Harness } from '../../testing/mcp-client/harness.mjs';

const [reelkite, fakeCloud, ...sizeArgs] = process.argv.slice(2);
if (!reelkite || !fakeCloud) {
  console.error('usage: node big_call.mjs <reelkite> <rk_fake_cloud> [MiB ...]');
  process.exit(2);
}
const sizes = (sizeArgs.length ? sizeArgs : ['4', '16']).map(Number);
const MiB = 1024 * 1024;

const statusOf = (pid, key) => {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith(`${key}:`));
  return Number(line.split(/\s+/)[1]) * 1024;
};

// One POST of raw bytes; resolves with the status and the answer's length once it is read whole,
// or with status 0 when the connection closed unanswered.
function post(url, body) {
  return new Promise((resolve) => {
    const request = http.request(
      url,
      { method: 'POST', headers: { 'content-type': 'application/json', 'content-length': body.length } },
      (answer) => {
        let length = 0;
        answer.on('data', (chunk) => (length += chunk.length));
        answer.on('end', () => resolve({ status: answer.statusCode, length }));
      },
    );
    request.on('error', () => resolve({ status: 0, length: 0 }));
    request.end(body);
  });
}

// Each call's tool and its arguments' text for a body of about `bytes`, at most `bytes`: a body
// over the server's bound (16 MiB) is closed unread.
const CALLS = [
  {
    shape: 'text clip',
    tool: 'add_text_clips',
    args: (bytes) => `{"entries":[{"content":"${'x'.repeat(bytes)}","timeline_in":0,"duration":30}]}`,
  },
  {
    shape: 'entries',
    tool: 'add_text_clips',
    args: (bytes) => `{"entries":[${'{},'.repeat(Math.max(1, Math.floor(bytes / 3)) - 1)}{}]}`,
  },
  {
    // Many small clips, each a real one (about 55 bytes of four values), at most 65,000 (under the
    // values one request may hold): the shape a model sends laying out a long list of titles.
    shape: 'clips',
    tool: 'add_text_clips',
    args: (bytes) => {
      const entries = [];
      for (let i = 0, used = 14; used < bytes && i < 65000; i++) {
        const entry = `{"content":"c${i}","timeline_in":${i * 2},"duration":2}`;
        if (used + entry.length + 1 > bytes) break;
        entries.push(entry);
        used += entry.length + 1;
      }
      return `{"entries":[${entries.join(',')}]}`;
    },
  },
  {
    shape: 'refused',
    tool: 'run_ffmpeg',
    args: (bytes) => `{"args":"${'x'.repeat(bytes)}","output_name":"out.mp4"}`,
  },
];

const ENVELOPE_BYTES = 256;
const callBody = (call, bytes) =>
  Buffer.from(
    `{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"${call.tool}","arguments":${call.args(bytes - ENVELOPE_BYTES)}}}`,
  );

const harness = new Harness({ reelkite, fakeCloud });
const cloud = await harness.startFakeCloud();
const now = () => Number(process.hrtime.bigint()) / 1e6;

console.log('call          body      answered   peak/body   worst current   worst ping');
for (const call of CALLS) {
  for (const size of sizes) {
    const editor = await harness.startEditor(`big-call-${call.tool}-${call.shape}-${size}`, cloud.base);
    const pid = editor.child.pid;
    const { client } = await connect(editor.url);
    await client.callTool({ name: 'manage_project', arguments: { action: 'create', name: 'Big call' } });
    const { client: other } = await connect(editor.url);
    const body = callBody(call, size * MiB);
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const before = statusOf(pid, 'VmRSS');

    let running = true;
    const waits = { current: 0, ping: 0 };
    const watch = (async () => {
      while (running) {
        let began = now();
        await other.callTool({ name: 'manage_project', arguments: { action: 'current' } });
        waits.current = Math.max(waits.current, now() - began);
        began = now();
        await other.ping();
        waits.ping = Math.max(waits.ping, now() - began);
      }
    })();
    const began = now();
    const answer = await post(editor.url, body);
    const took = now() - began;
    running = false;
    await watch;
    const peak = statusOf(pid, 'VmHWM') - before;
    console.log(
      `${call.shape.padEnd(9)} ${(body.length / MiB).toFixed(1).padStart(6)} MiB  ` +
        `${(took / 1000).toFixed(2).padStart(7)} s  ${(peak / body.length).toFixed(1).padStart(8)}x  ` +
        `${waits.current.toFixed(0).padStart(11)} ms  ${waits.ping.toFixed(0).padStart(8)} ms` +
        (answer.status === 200 ? '' : answer.status ? `  (status ${answer.status})` : '  (closed unanswered)'),
    );
    await client.close();
    await other.close();
    await editor.stop();
  }
}
process.exit(0);
