// A scripted stand-in for the engine's socket: tests play the engine's side frame by frame.
import type { SocketFactory, SocketHandlers } from "../../src/engine/client";

export interface SentFrame {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeSocket {
  readonly sent: SentFrame[] = [];
  closedByClient = false;

  constructor(
    readonly url: string,
    private readonly handlers: SocketHandlers,
  ) {}

  send(text: string): void {
    this.sent.push(JSON.parse(text) as SentFrame);
  }

  close(): void {
    this.closedByClient = true;
  }

  // --- the engine's side ---
  open(): void {
    this.handlers.open();
  }
  frame(value: unknown): void {
    this.handlers.message(JSON.stringify(value));
  }
  raw(text: string): void {
    this.handlers.message(text);
  }
  reply(id: number, result: unknown): void {
    this.frame({ id, result });
  }
  fail(id: number, error: unknown): void {
    this.frame({ id, error });
  }
  emit(event: string, payload: unknown): void {
    this.frame({ event, payload });
  }
  drop(): void {
    this.handlers.close();
  }

  /** The last frame sent for `cmd`. */
  last(cmd: string): SentFrame {
    const frame = [...this.sent].reverse().find((f) => f.cmd === cmd);
    if (!frame) throw new Error(`no ${cmd} was sent; sent: ${this.sent.map((f) => f.cmd).join(", ")}`);
    return frame;
  }

  /** Opens the socket and answers its attach, as the engine does on every connect. */
  openAndAttach(route = "/"): void {
    this.open();
    const attach = this.last("app_attach");
    this.emit("route_changed", { route });
    this.reply(attach.id, { route, version: "0.12.1" });
  }
}

export function fakeSockets(): { factory: SocketFactory; sockets: FakeSocket[]; latest(): FakeSocket } {
  const sockets: FakeSocket[] = [];
  return {
    sockets,
    factory: (url, handlers) => {
      const socket = new FakeSocket(url, handlers);
      sockets.push(socket);
      return socket;
    },
    latest: () => {
      const socket = sockets.at(-1);
      if (!socket) throw new Error("no socket was opened");
      return socket;
    },
  };
}
