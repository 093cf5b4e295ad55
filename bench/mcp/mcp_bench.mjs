// What an agent's read costs over MCP beyond the protocol itself: the median latency of a
// read-only tools/call (get_timeline on a 200-clip project) against the median MCP ping on the
// same session, measured alternately so drift of the machine hits both alike, printed as a ratio.
// A ping is the host answering by itself; a tool call also crosses the relay, the editor thread,
// the tool host and the tool.
//
//   node bench/mcp/mcp_bench.mjs <reelkite> <rk_fake_cloud> [rounds]     (default 300)
//   cmake --build build --target rk_mcp_bench
//
// Needs testing/mcp-client's node_modules (npm ci there). While the host has no get_timeline,
// the read-only get_project_state stands in and the output says so.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { connect, Harness } from '../../testing/mcp-client/harness.mjs';

const [reelkite, fakeCloud, roundsArg] = process.argv.slice(2);
if (!reelkite || !fakeCloud) {
  console.error('usage: node mcp_bench.mjs <reelkite> <rk_fake_cloud> [rounds]');
  process.exit(2);
}
const rounds = Number(roundsArg ?? 300);
const CLIPS = 200;

const harness = new Harness({ reelkite, fakeCloud });
const cloud = await harness.startFakeCloud();

// A project made through the program, then given 200 text clips on disk while it is closed.
let editor = await harness.startEditor('bench', cloud.base);
let { client } = await connect(editor.url);
const created = await client.callTool({
  name: 'manage_project',
  arguments: { action: 'create', name: 'Bench' },
});
const projectId = JSON.parse(created.content[0].text).created;
await client.close();
await editor.stop();

const timelinePath = path.join(editor.projectsDir, projectId, 'internals', 'timeline.json');
const timeline = JSON.parse(readFileSync(timelinePath, 'utf8'));
const clips = Array.from({ length: CLIPS }, (_, i) => ({
  id: `clip_${i}`,
  kind: 'text',
  text: `Line ${i}`,
  timeline_in: i * 30,
  timeline_out: i * 30 + 30,
  style: { size: 48, color: '#ffffff' },
}));
timeline.tracks = [{ id: 't1', kind: 'text', z: 0, clips }];
writeFileSync(timelinePath, JSON.stringify(timeline, null, 2));

editor = await harness.startEditor('bench', cloud.base);
({ client } = await connect(editor.url));
const opened = JSON.parse(
  (await client.callTool({ name: 'manage_project', arguments: { action: 'open', id: projectId } }))
    .content[0].text,
);
if (!opened.ready) throw new Error(`the project did not open: ${JSON.stringify(opened)}`);

let tool = 'get_timeline';
const probe = await client.callTool({ name: tool, arguments: {} });
if (probe.content[0].text.startsWith('unknown tool:')) tool = 'get_project_state';
const check = await client.callTool({ name: tool, arguments: {} });
if (check.isError) throw new Error(`${tool} failed: ${check.content[0].text}`);
const answerBytes = Buffer.byteLength(check.content[0].text);

const now = () => Number(process.hrtime.bigint()) / 1e6;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
async function time(fn) {
  const began = now();
  await fn();
  return now() - began;
}

for (let i = 0; i < 20; i += 1) {
  await client.ping();
  await client.callTool({ name: tool, arguments: {} });
}
const pings = [];
const calls = [];
for (let i = 0; i < rounds; i += 1) {
  pings.push(await time(() => client.ping()));
  calls.push(await time(() => client.callTool({ name: tool, arguments: {} })));
}
await client.close();
await editor.stop();

const ping = median(pings);
const call = median(calls);
console.log(`tools/call ${tool} on a ${CLIPS}-clip project (${answerBytes} bytes of answer)`);
if (tool !== 'get_timeline') console.log('  (get_timeline is not in the tool host yet; a stand-in was timed)');
console.log(`rounds: ${rounds}`);
console.log(`median ping:      ${ping.toFixed(3)} ms`);
console.log(`median tools/call: ${call.toFixed(3)} ms`);
console.log(`ratio call/ping:  ${(call / ping).toFixed(2)}`);
process.exit(0);
