// An engine that answers every command through a function of the test's own, after the client's
// attach, so that code awaiting several commands in a row can run to its end.
import { EngineClient, type SocketFactory } from "../../src/engine/client";
import { setEngine } from "../../src/engine/connection";

export interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

export type Responder = (cmd: string, args: Record<string, unknown>, channel: (payload: unknown) => void) => unknown;

export function scriptedEngine(respond: Responder): { client: EngineClient; sent: Sent[] } {
  const sent: Sent[] = [];
  const factory: SocketFactory = (_url, handlers) => {
    queueMicrotask(() => handlers.open());
    return {
      send(text) {
        const frame = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
        if (frame.cmd === "app_attach") {
          queueMicrotask(() => handlers.message(JSON.stringify({ id: frame.id, result: { route: "/", version: "test" } })));
          return;
        }
        sent.push({ cmd: frame.cmd, args: frame.args });
        const channelId = frame.args.onProgress;
        const channel = (payload: unknown) => handlers.message(JSON.stringify({ channel: channelId, payload }));
        queueMicrotask(() => {
          try {
            const result = respond(frame.cmd, frame.args, channel);
            handlers.message(JSON.stringify({ id: frame.id, result: result ?? null }));
          } catch (error) {
            handlers.message(JSON.stringify({ id: frame.id, error: { message: (error as Error).message, expected: true } }));
          }
        });
      },
      close() {},
    };
  };
  const client = new EngineClient({ url: "ws://test/ws", socketFactory: factory });
  setEngine(client);
  client.connect();
  return { client, sent };
}
