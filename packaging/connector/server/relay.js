#!/usr/bin/env node
// The connector bundle's server: a relay between an MCP client that speaks over standard input and
// output (one JSON-RPC message per line) and the editor's own MCP server on the loopback address.
// The editor must be running with its MCP server on; the relay holds no state of its own beyond
// the session id the server hands out. No dependencies: it runs on the plain Node the client ships.
"use strict";

const http = require("node:http");
const readline = require("node:readline");

const port = Number(process.env.REELKITE_MCP_PORT || 19787);
const host = "127.0.0.1";
let session = null;
// Messages go to the server one at a time, in the order they came: a client may send a
// notification right after a request and expects them to be seen in that order.
let queue = Promise.resolve();

function write(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

function idOf(text) {
  try {
    const message = JSON.parse(text);
    return message && typeof message === "object" && !Array.isArray(message) && "id" in message ? message.id : undefined;
  } catch {
    return null;
  }
}

// What the client reads when the editor cannot be reached: an error for a request, nothing for a
// notification (it expects no answer).
function unreachable(text, reason) {
  const id = idOf(text);
  if (id === undefined) return;
  write({
    jsonrpc: "2.0",
    id,
    error: { code: -32000, message: `ReelKite is not reachable on ${host}:${port} (${reason}). Start ReelKite and turn its MCP server on, then try again.` },
  });
}

function post(text) {
  return new Promise((resolve) => {
    const headers = {
      "Content-Type": "application/json",
      Accept: "application/json, text/event-stream",
      "Content-Length": Buffer.byteLength(text),
    };
    if (session) headers["Mcp-Session-Id"] = session;
    const request = http.request({ host, port, path: "/mcp", method: "POST", headers }, (response) => {
      const id = response.headers["mcp-session-id"];
      if (typeof id === "string" && id !== "") session = id;
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => {
        const body = Buffer.concat(chunks).toString("utf8").trim();
        if (body !== "") {
          try {
            const answer = JSON.parse(body);
            for (const message of Array.isArray(answer) ? answer : [answer]) write(message);
          } catch {
            unreachable(text, `an answer that is not JSON, status ${response.statusCode}`);
          }
        }
        resolve();
      });
      response.on("error", (error) => {
        unreachable(text, error.message);
        resolve();
      });
    });
    request.on("error", (error) => {
      unreachable(text, error.code || error.message);
      resolve();
    });
    request.end(text);
  });
}

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on("line", (line) => {
  const text = line.trim();
  if (text === "") return;
  queue = queue.then(() => post(text));
});
lines.on("close", () => {
  queue.then(() => process.exit(0));
});
