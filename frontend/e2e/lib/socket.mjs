// The test's own connection to the engine, as a second page would make it (without attaching).
import WebSocket from "ws";

/** Opens /ws with the given cookie and Origin; resolves the client or rejects with the status. */
export function openSocket({ port, token, origin, hostHeader }) {
  const headers = token === undefined ? {} : { Cookie: `rk_token=${token}` };
  if (hostHeader !== undefined) headers.Host = hostHeader;
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`, { headers, origin });
  return new Promise((resolve, reject) => {
    ws.once("open", () => resolve(new EngineSocket(ws)));
    ws.once("unexpected-response", (_req, res) => {
      reject(Object.assign(new Error(`refused with ${res.statusCode}`), { status: res.statusCode }));
      res.resume();
      ws.terminate();
    });
    ws.once("error", reject);
  });
}

class EngineSocket {
  #ws;
  #nextId = 1;
  #pending = new Map();
  events = [];

  constructor(ws) {
    this.#ws = ws;
    ws.on("message", (data) => {
      const frame = JSON.parse(String(data));
      if (typeof frame.id === "number") {
        const pending = this.#pending.get(frame.id);
        this.#pending.delete(frame.id);
        if (!pending) return;
        if (frame.error) pending.reject(Object.assign(new Error(frame.error.message), frame.error));
        else pending.resolve(frame.result);
      } else if (typeof frame.event === "string") {
        this.events.push(frame);
      }
    });
  }

  invoke(cmd, args = {}, timeoutMs = 30_000) {
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#pending.delete(id);
        reject(new Error(`${cmd} got no reply within ${timeoutMs} ms`));
      }, timeoutMs);
      this.#pending.set(id, {
        resolve: (v) => (clearTimeout(timer), resolve(v)),
        reject: (e) => (clearTimeout(timer), reject(e)),
      });
      this.#ws.send(JSON.stringify({ id, cmd, args }));
    });
  }

  close() {
    this.#ws.close();
  }
}
