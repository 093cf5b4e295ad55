// The connector bundle's relay between a stdio client and the loopback server (the scripted one):
// a cancellation and a ping sent while a slow tool call runs overtake it, as they do over HTTP.
//   node relay_test.mjs <mcp_scripted_server> <relay.js>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import readline from "node:readline";

const [serverBin, relayJs] = process.argv.slice(2);
const server = spawn(serverBin, ["0"], { stdio: ["ignore", "pipe", "inherit"] });
const url = await new Promise((resolve, reject) => {
  readline.createInterface({ input: server.stdout }).once("line", resolve);
  server.once("exit", () => reject(new Error("the scripted server did not start")));
});
const port = new URL(url).port;
const relay = spawn("node", [relayJs], {
  env: { ...process.env, REELKITE_MCP_PORT: port },
  stdio: ["pipe", "pipe", "inherit"],
});

const answers = []; // ids in the order their answers came
const waiting = new Map();
readline.createInterface({ input: relay.stdout }).on("line", (line) => {
  const message = JSON.parse(line);
  answers.push(message.id);
  waiting.get(message.id)?.(message);
});
const send = (message) => relay.stdin.write(JSON.stringify(message) + "\n");
const answerTo = (id) => new Promise((resolve) => waiting.set(id, resolve));
const call = (id, method, params) => {
  const answer = answerTo(id);
  send({ jsonrpc: "2.0", id, method, params });
  return answer;
};
const seconds = (n) => ({ name: "wait", arguments: { seconds: n } });

let failed = 0;
async function check(name, body) {
  try {
    await body();
    console.log(`ok: ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAILED: ${name}: ${error.stack || error}`);
  }
}

try {
  await call(1, "initialize", {
    protocolVersion: "2025-06-18",
    capabilities: {},
    clientInfo: { name: "relay-test", version: "1" },
  });
  send({ jsonrpc: "2.0", method: "notifications/initialized" });

  await check("a ping is answered while a slow call runs", async () => {
    const slow = call(2, "tools/call", seconds(6));
    const ping = await call(3, "ping", {});
    assert.deepEqual(ping.result, {});
    assert.ok(!answers.includes(2), "the slow call was answered before the ping");
    assert.equal((await slow).result.content[0].text, "waited");
  });

  await check("a cancellation reaches the call it cancels", async () => {
    const slow = call(4, "tools/call", seconds(30));
    await call(5, "ping", {}); // the call is on its way
    send({ jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId: 4 } });
    const answer = await slow;
    assert.equal(answer.result.isError, true);
    assert.match(answer.result.content[0].text, /cancelled/);
  });
} finally {
  relay.stdin.end();
  server.kill();
}
console.log(`${2 - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
