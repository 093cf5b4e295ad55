import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  EngineClient,
  EngineError,
  engineErrorFrom,
  engineUrl,
  type ConnectionState,
} from "../../src/engine/client";
import { fakeSockets } from "../helpers/fakeSocket";

function setup(options: { minRetryMs?: number; maxRetryMs?: number } = {}) {
  const fake = fakeSockets();
  const client = new EngineClient({
    url: "ws://127.0.0.1:4000/ws",
    socketFactory: fake.factory,
    minRetryMs: options.minRetryMs ?? 100,
    maxRetryMs: options.maxRetryMs ?? 1000,
  });
  const states: ConnectionState[] = [];
  client.onConnectionChange((s) => states.push(s));
  return { client, fake, states };
}

/** Lets settled promises run their continuations. */
const flush = () => new Promise<void>((resolve) => queueMicrotask(resolve));

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("commands and replies", () => {
  it("queues commands until the socket opens, sends app_attach first, matches replies by id", async () => {
    const { client, fake } = setup();
    const status = client.invoke("app_status");
    const set = client.invoke("route_set", { route: "/p/a" });
    client.connect();
    const socket = fake.latest();
    expect(socket.url).toBe("ws://127.0.0.1:4000/ws");
    expect(socket.sent).toEqual([]);

    socket.open();
    expect(socket.sent.map((f) => f.cmd)).toEqual(["app_attach", "app_status", "route_set"]);
    expect(socket.last("app_attach").args).toEqual({});
    expect(socket.last("route_set").args).toEqual({ route: "/p/a" });
    const ids = socket.sent.map((f) => f.id);
    expect(new Set(ids).size).toBe(3);

    // Replies may come in any order; each settles its own command.
    socket.reply(socket.last("route_set").id, { route: "/p/a" });
    socket.reply(socket.last("app_status").id, { attached: 1, route: "/" });
    await expect(set).resolves.toEqual({ route: "/p/a" });
    await expect(status).resolves.toEqual({ attached: 1, route: "/" });
  });

  it("sends at once when attached, and resolves a reply without a result as null", async () => {
    const { client, fake } = setup();
    client.connect();
    fake.latest().openAndAttach();
    const call = client.invoke("app_status");
    const frame = fake.latest().last("app_status");
    fake.latest().frame({ id: frame.id });
    await expect(call).resolves.toBeNull();
  });

  it.each([
    [{ message: "That project is open elsewhere.", expected: true }, "That project is open elsewhere.", true],
    [{ message: "Disk full." }, "Disk full.", false],
    [{ message: "Odd flag.", expected: "yes" }, "Odd flag.", false],
    [{ expected: true }, "Something went wrong. Please try again.", true],
    [{ message: "   " }, "Something went wrong. Please try again.", false],
    ["Command nope not found", "Command nope not found", false],
    [42, "Something went wrong. Please try again.", false],
  ])("maps the error %j to message %j, expected %j", async (error, message, expected) => {
    const { client, fake } = setup();
    client.connect();
    fake.latest().openAndAttach();
    const call = client.invoke("project_open", { id: "x" });
    fake.latest().fail(fake.latest().last("project_open").id, error);
    const err = await call.then(
      () => {
        throw new Error("resolved");
      },
      (e: unknown) => e,
    );
    expect(err).toBeInstanceOf(EngineError);
    expect(err).toMatchObject({ message, expected, command: "project_open" });
    expect(engineErrorFrom(error, "project_open")).toMatchObject({ message, expected });
  });

  it("ignores frames that are not JSON objects or answer no known command", async () => {
    const { client, fake } = setup();
    client.connect();
    const socket = fake.latest();
    socket.openAndAttach();
    const call = client.invoke("app_status");
    socket.raw("not json");
    socket.raw("[1,2]");
    socket.reply(9999, "stray");
    socket.reply(socket.last("app_status").id, { attached: 1, route: "/" });
    await expect(call).resolves.toEqual({ attached: 1, route: "/" });
  });
});

describe("events", () => {
  it("dispatches payloads to each listener until unlisten, past a listener that throws", () => {
    const { client, fake } = setup();
    client.connect();
    const socket = fake.latest();
    socket.openAndAttach();

    const seen: unknown[] = [];
    client.listen("route_changed", () => {
      throw new Error("broken listener");
    });
    const stop = client.listen("route_changed", (p) => seen.push(p));
    const other: unknown[] = [];
    client.listen("timeline_changed", (p) => other.push(p));

    socket.emit("route_changed", { route: "/p/a" });
    stop();
    socket.emit("route_changed", { route: "/" });
    expect(seen).toEqual([{ route: "/p/a" }]);
    expect(other).toEqual([]);
  });

  it("delivers the events a command caused before its reply settles", async () => {
    const { client, fake } = setup();
    client.connect();
    const socket = fake.latest();
    socket.openAndAttach();
    const order: string[] = [];
    client.listen("route_changed", () => order.push("event"));
    const call = client.invoke("route_set", { route: "/p/a" }).then(() => order.push("reply"));
    socket.emit("route_changed", { route: "/p/a" });
    socket.reply(socket.last("route_set").id, { route: "/p/a" });
    await call;
    expect(order).toEqual(["event", "reply"]);
  });
});

describe("channels", () => {
  it("routes channel messages by number to the handler that opened it", () => {
    const { client, fake } = setup();
    client.connect();
    const socket = fake.latest();
    socket.openAndAttach();

    const a: unknown[] = [];
    const b: unknown[] = [];
    const idA = client.openChannel((p) => a.push(p));
    const idB = client.openChannel((p) => b.push(p));
    expect(idA).not.toBe(idB);

    void client.invoke("probe_media_file", { path: "/m.mp4", onProgress: idA });
    expect(socket.last("probe_media_file").args).toEqual({ path: "/m.mp4", onProgress: idA });

    socket.frame({ channel: idA, payload: { read: 1, total: 2 } });
    socket.frame({ channel: idB, payload: { read: 5, total: 5 } });
    client.closeChannel(idA);
    socket.frame({ channel: idA, payload: { read: 2, total: 2 } });
    socket.frame({ channel: 999, payload: {} });
    expect(a).toEqual([{ read: 1, total: 2 }]);
    expect(b).toEqual([{ read: 5, total: 5 }]);
  });
});

describe("connection", () => {
  it("reports states and the attach result", () => {
    const { client, fake, states } = setup();
    const attached: unknown[] = [];
    client.onAttached((r) => attached.push(r));
    client.connect();
    expect(client.connection).toBe("connecting");
    fake.latest().openAndAttach("/p/a");
    expect(states).toEqual(["connecting", "attached"]);
    expect(attached).toEqual([{ route: "/p/a", version: "0.12.1" }]);
  });

  it("fails commands in flight on loss, keeps unsent ones, reconnects with backoff and re-attaches", async () => {
    vi.useFakeTimers();
    const { client, fake, states } = setup({ minRetryMs: 100, maxRetryMs: 1000 });
    const attached: unknown[] = [];
    client.onAttached((r) => attached.push(r));
    client.connect();
    const first = fake.latest();
    first.openAndAttach();

    const inFlight = client.invoke("project_save");
    first.drop();
    await expect(inFlight).rejects.toMatchObject({
      message: "The connection to the editor was lost before it answered.",
      expected: false,
      command: "project_save",
    });
    expect(client.connection).toBe("disconnected");

    // Commands made while down wait for the next socket.
    const queued = client.invoke("app_status");

    // Every failed attempt doubles the wait: 100, 200, 400 ms.
    vi.advanceTimersByTime(99);
    expect(fake.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(fake.sockets).toHaveLength(2);
    fake.latest().drop();
    vi.advanceTimersByTime(199);
    expect(fake.sockets).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(fake.sockets).toHaveLength(3);
    fake.latest().drop();
    vi.advanceTimersByTime(400);
    expect(fake.sockets).toHaveLength(4);

    const again = fake.latest();
    again.open();
    expect(again.sent.map((f) => f.cmd)).toEqual(["app_attach", "app_status"]);
    again.emit("route_changed", { route: "/p/b" });
    again.reply(again.last("app_attach").id, { route: "/p/b", version: "0.12.1" });
    again.reply(again.last("app_status").id, { attached: 1, route: "/p/b" });
    await expect(queued).resolves.toEqual({ attached: 1, route: "/p/b" });
    expect(attached).toHaveLength(2);
    expect(states.at(-1)).toBe("attached");

    // A good attach resets the backoff to its first step.
    again.drop();
    vi.advanceTimersByTime(100);
    expect(fake.sockets).toHaveLength(5);
    client.close();
  });

  it("ignores a socket it has given up on and waits no longer than the cap", () => {
    vi.useFakeTimers();
    const { client, fake } = setup({ minRetryMs: 400, maxRetryMs: 500 });
    client.connect();
    const old = fake.latest();
    old.drop();
    vi.advanceTimersByTime(400);
    old.drop(); // a late close of the old socket must not start another attempt
    old.emit("route_changed", { route: "/stale" });
    expect(fake.sockets).toHaveLength(2);
    fake.latest().drop();
    vi.advanceTimersByTime(500);
    expect(fake.sockets).toHaveLength(3);
    fake.latest().drop();
    vi.advanceTimersByTime(500);
    expect(fake.sockets).toHaveLength(4);
    client.close();
  });

  it("starts over when the engine refuses the attach", () => {
    vi.useFakeTimers();
    const { client, fake } = setup({ minRetryMs: 100 });
    client.connect();
    const first = fake.latest();
    first.open();
    first.fail(first.last("app_attach").id, { message: "Not now.", expected: false });
    expect(first.closedByClient).toBe(true);
    expect(client.connection).toBe("disconnected");
    vi.advanceTimersByTime(100);
    expect(fake.sockets).toHaveLength(2);
    fake.latest().openAndAttach();
    expect(client.connection).toBe("attached");
    client.close();
  });

  it("close fails every waiting command and stops reconnecting", async () => {
    vi.useFakeTimers();
    const { client, fake } = setup();
    client.connect();
    fake.latest().openAndAttach();
    const sent = client.invoke("app_status");
    client.close();
    await expect(sent).rejects.toMatchObject({ message: "The connection to the editor was closed." });
    expect(fake.latest().closedByClient).toBe(true);
    vi.advanceTimersByTime(10_000);
    expect(fake.sockets).toHaveLength(1);
    await flush();
  });

  it("builds the socket address from the page's origin", () => {
    expect(engineUrl({ protocol: "http:", host: "127.0.0.1:4173" })).toBe("ws://127.0.0.1:4173/ws");
    expect(engineUrl({ protocol: "https:", host: "localhost:9" })).toBe("wss://localhost:9/ws");
  });
});
