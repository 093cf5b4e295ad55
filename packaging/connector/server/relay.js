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
// Until the server has handed out a session (the answer to initialize), messages wait for the one
// before them: every later message must carry the session. From then on each goes at once, so a
// cancellation or a ping overtakes a long tool call, as over plain HTTP; notifications keep their
// order among themselves.
let opening = Promise.resolve();
let notifications = Promise.resolve();
const inFlight = new Set();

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
          let messages = null;
          try {
            const answer = JSON.parse(body);
            messages = Array.isArray(answer) ? answer : [answer];
          } catch {
            messages = null;
          }
          // Only JSON-RPC messages reach the client: a refusal such as {"error":...} or another
          // program on the port is reported as the editor being out of reach.
          const rpc = (m) => m && typeof m === "object" && m.jsonrpc === "2.0";
          if (messages && messages.every(rpc)) {
            for (const message of messages) write(message);
          } else {
            unreachable(text, `an answer that is not JSON-RPC, status ${response.statusCode}`);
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

function track(promise) {
  inFlight.add(promise);
  promise.then(() => inFlight.delete(promise));
  return promise;
}

function relay(text) {
  if (session === null) {
    opening = track(opening.then(() => post(text)));
  } else if (idOf(text) === undefined) {
    notifications = track(notifications.then(() => post(text)));
  } else {
    // A request after one still opening the session waits for it; the rest go at once.
    track(opening.then(() => post(text)));
  }
}

const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
lines.on("line", (line) => {
  const text = line.trim();
  if (text === "") return;
  relay(text);
});
lines.on("close", () => {
  Promise.all([...inFlight]).then(() => process.exit(0));
});
