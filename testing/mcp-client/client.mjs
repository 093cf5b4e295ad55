// Connects the official MCP TypeScript SDK client, over its Streamable HTTP transport, to a
// ReelKite MCP server and checks the handshake, ping, tool listing, a tool call and the session
// close. Usage: node client.mjs http://127.0.0.1:<port>/mcp
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const url = process.argv[2];
if (!url) {
  console.error('usage: node client.mjs <server url>');
  process.exit(2);
}

let passed = 0;
let failed = 0;
async function check(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}: ${error?.stack ?? error}`);
  }
}

const transport = new StreamableHTTPClientTransport(new URL(url));
const client = new Client({ name: 'reelkite-sdk-check', version: '1.0.0' });

await check('initialize', async () => {
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'reelkite', version: '0.12.1' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: true } });
  assert.match(client.getInstructions() ?? '', /^ReelKite is a video editor\./);
  assert.match(transport.sessionId ?? '', /^tavro-[1-9][0-9]*$/);
});

await check('ping', async () => {
  assert.deepEqual(await client.ping(), {});
});

await check('tools/list', async () => {
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((tool) => tool.name),
    ['echo', 'wait', 'manage_project'],
  );
  assert.equal(tools[0].description, 'Echoes its text.');
});

await check('tools/call', async () => {
  const result = await client.callTool({ name: 'echo', arguments: { text: 'hello' } });
  assert.deepEqual(result.content, [{ type: 'text', text: 'hello' }]);
  assert.equal(result.isError, false);
});

await check('empty prompt and resource lists', async () => {
  assert.deepEqual((await client.listPrompts()).prompts, []);
  assert.deepEqual((await client.listResources()).resources, []);
});

await check('session close', async () => {
  await transport.terminateSession();
  assert.equal(transport.sessionId, undefined);
  await client.close();
});

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
