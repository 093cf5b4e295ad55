// The one connection between the page and the editor: a WebSocket carrying JSON text frames.
//
//   page -> engine   {"id":7,"cmd":"route_set","args":{...}}
//   engine -> page   {"id":7,"result":...} | {"id":7,"error":{"message":"…","expected":true}}
//                    {"event":"route_changed","payload":{...}}
//                    {"channel":3,"payload":{...}}
//
// The engine sends the events a command causes before that command's reply, and the client hands
// frames on in arrival order, so a caller that awaits a reply has already seen those events.
// Every (re)connect starts with `app_attach`, after which the engine replays its full state as
// events: a page that lost its socket catches up without asking for anything.

export type ConnectionState = "connecting" | "attached" | "disconnected";

/** What a socket reports back to the client. */
export interface SocketHandlers {
  open(): void;
  message(text: string): void;
  close(): void;
}

/** The part of a socket the client drives. */
export interface SocketHandle {
  send(text: string): void;
  close(): void;
}

/** Opens a socket to `url`; tests pass a fake one. */
export type SocketFactory = (url: string, handlers: SocketHandlers) => SocketHandle;

/** A command's refusal or failure as the engine worded it. */
export class EngineError extends Error {
  /** True for a handled outcome (a refusal, a limit), false for a fault. */
  readonly expected: boolean;
  /** The command that failed. */
  readonly command: string;

  constructor(message: string, expected: boolean, command: string) {
    super(message);
    this.name = "EngineError";
    this.expected = expected;
    this.command = command;
  }
}

const FALLBACK_MESSAGE = "Something went wrong. Please try again.";
const LOST_MESSAGE = "The connection to the editor was lost before it answered.";
const CLOSED_MESSAGE = "The connection to the editor was closed.";

/** Turns the `error` member of a reply into an `EngineError`, whatever shape it arrived in. */
export function engineErrorFrom(error: unknown, command: string): EngineError {
  if (isRecord(error)) {
    const message =
      typeof error.message === "string" && error.message.trim() !== ""
        ? error.message
        : FALLBACK_MESSAGE;
    return new EngineError(message, error.expected === true, command);
  }
  if (typeof error === "string" && error.trim() !== "") {
    return new EngineError(error, false, command);
  }
  return new EngineError(FALLBACK_MESSAGE, false, command);
}

/** The socket address on the page's own origin. */
export function engineUrl(location: Pick<Location, "protocol" | "host"> = window.location): string {
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  return `${scheme}://${location.host}/ws`;
}

/** The browser's WebSocket behind the factory interface. */
export const browserSocketFactory: SocketFactory = (url, handlers) => {
  const ws = new WebSocket(url);
  ws.onopen = () => handlers.open();
  ws.onmessage = (ev: MessageEvent) => {
    if (typeof ev.data === "string") handlers.message(ev.data);
  };
  // An error is always followed by a close; the close alone drives reconnection.
  ws.onclose = () => handlers.close();
  return {
    send: (text) => ws.send(text),
    close: () => ws.close(),
  };
};

export interface EngineClientOptions {
  url: string;
  socketFactory?: SocketFactory;
  /** Wait before the first reconnection attempt; doubles after each failure. */
  minRetryMs?: number;
  /** Longest wait between attempts. */
  maxRetryMs?: number;
}

interface PendingCommand {
  command: string;
  /** Written to a socket (a lost socket may have lost it); unsent ones wait for the next socket. */
  sent: boolean;
  resolve(value: unknown): void;
  reject(error: EngineError): void;
}

interface QueuedFrame {
  id: number;
  text: string;
}

type Handler = (payload: unknown) => void;

const ATTACH_COMMAND = "app_attach";

export class EngineClient {
  private readonly url: string;
  private readonly socketFactory: SocketFactory;
  private readonly minRetryMs: number;
  private readonly maxRetryMs: number;

  private socket: SocketHandle | null = null;
  private socketOpen = false;
  private running = false;
  private retryMs: number;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private state: ConnectionState = "disconnected";

  private nextId = 1;
  private nextChannel = 1;
  private readonly pending = new Map<number, PendingCommand>();
  private outbox: QueuedFrame[] = [];
  private readonly eventHandlers = new Map<string, Set<Handler>>();
  private readonly channelHandlers = new Map<number, Handler>();
  private readonly stateHandlers = new Set<(state: ConnectionState) => void>();
  private readonly attachHandlers = new Set<Handler>();

  constructor(options: EngineClientOptions) {
    this.url = options.url;
    this.socketFactory = options.socketFactory ?? browserSocketFactory;
    this.minRetryMs = options.minRetryMs ?? 250;
    this.maxRetryMs = options.maxRetryMs ?? 5000;
    this.retryMs = this.minRetryMs;
  }

  get connection(): ConnectionState {
    return this.state;
  }

  /** Starts connecting; keeps reconnecting until `close`. */
  connect(): void {
    if (this.running) return;
    this.running = true;
    this.openSocket();
  }

  /** Stops for good: closes the socket and fails every command still waiting. */
  close(): void {
    this.running = false;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    const socket = this.socket;
    this.detachSocket();
    socket?.close();
    this.outbox = [];
    this.failPending(() => true, CLOSED_MESSAGE);
    this.setState("disconnected");
  }

  /**
   * Sends a command and resolves with its result. While no socket is open the command waits and
   * goes out, after `app_attach`, on the next one.
   */
  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    const text = JSON.stringify({ id, cmd: command, args });
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, {
        command,
        sent: false,
        resolve: resolve as (value: unknown) => void,
        reject,
      });
      if (this.socketOpen) this.write(id, text);
      else this.outbox.push({ id, text });
    });
  }

  /** Calls `handler` with the payload of every `event`; returns the function that stops it. */
  listen<P = unknown>(event: string, handler: (payload: P) => void): () => void {
    let handlers = this.eventHandlers.get(event);
    if (!handlers) {
      handlers = new Set();
      this.eventHandlers.set(event, handlers);
    }
    const entry = handler as Handler;
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  }

  /** Opens a channel for one call's progress; pass the number as the call's argument. */
  openChannel<P = unknown>(handler: (payload: P) => void): number {
    const id = this.nextChannel++;
    this.channelHandlers.set(id, handler as Handler);
    return id;
  }

  closeChannel(id: number): void {
    this.channelHandlers.delete(id);
  }

  /** Follows the connection state; returns the function that stops following. */
  onConnectionChange(handler: (state: ConnectionState) => void): () => void {
    this.stateHandlers.add(handler);
    return () => {
      this.stateHandlers.delete(handler);
    };
  }

  /** Called with the result of every successful `app_attach`. */
  onAttached<R = unknown>(handler: (result: R) => void): () => void {
    const entry = handler as Handler;
    this.attachHandlers.add(entry);
    return () => {
      this.attachHandlers.delete(entry);
    };
  }

  // --- socket lifecycle -------------------------------------------------------------------

  private openSocket(): void {
    this.retryTimer = null;
    if (!this.running) return;
    this.setState("connecting");
    let handle: SocketHandle | null = null;
    // Frames of a socket we have already given up on must not reach the current one's state.
    const isCurrent = () => handle !== null && this.socket === handle;
    const handlers: SocketHandlers = {
      open: () => {
        if (isCurrent()) this.onOpen();
      },
      message: (text) => {
        if (isCurrent()) this.receive(text);
      },
      close: () => {
        if (isCurrent()) this.onLost();
      },
    };
    try {
      handle = this.socketFactory(this.url, handlers);
    } catch (error) {
      console.warn("engine socket could not be opened", error);
      this.scheduleRetry();
      return;
    }
    this.socket = handle;
  }

  private onOpen(): void {
    this.socketOpen = true;
    // Attach goes first so the engine counts this page and replays its state before anything
    // queued while the socket was down.
    this.sendAttach();
    const queued = this.outbox;
    this.outbox = [];
    for (const frame of queued) this.write(frame.id, frame.text);
  }

  private sendAttach(): void {
    const id = this.nextId++;
    const socket = this.socket;
    this.pending.set(id, {
      command: ATTACH_COMMAND,
      sent: false,
      resolve: (result) => {
        this.retryMs = this.minRetryMs;
        this.setState("attached");
        for (const handler of [...this.attachHandlers]) safeCall(handler, result, "attach");
      },
      reject: (error) => {
        // Rejected because this socket is already gone: the loss handling has run.
        if (this.socket !== socket) return;
        // A refused attach leaves a socket that the engine does not serve: start over.
        console.warn("app_attach failed:", error.message);
        this.onLost();
        socket?.close();
      },
    });
    this.write(id, JSON.stringify({ id, cmd: ATTACH_COMMAND, args: {} }));
  }

  private write(id: number, text: string): void {
    const pending = this.pending.get(id);
    if (pending) pending.sent = true;
    try {
      this.socket?.send(text);
    } catch (error) {
      console.warn("engine socket send failed", error);
    }
  }

  private onLost(): void {
    this.detachSocket();
    // A command that went out may or may not have run; repeating it could run it twice.
    this.failPending((p) => p.sent, LOST_MESSAGE);
    this.setState("disconnected");
    this.scheduleRetry();
  }

  private detachSocket(): void {
    this.socket = null;
    this.socketOpen = false;
  }

  private scheduleRetry(): void {
    if (!this.running || this.retryTimer !== null) return;
    const wait = this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, this.maxRetryMs);
    this.retryTimer = setTimeout(() => this.openSocket(), wait);
  }

  private failPending(which: (p: PendingCommand) => boolean, message: string): void {
    for (const [id, p] of [...this.pending]) {
      if (!which(p)) continue;
      this.pending.delete(id);
      p.reject(new EngineError(message, false, p.command));
    }
  }

  private setState(state: ConnectionState): void {
    if (this.state === state) return;
    this.state = state;
    for (const handler of [...this.stateHandlers]) safeCall(handler, state, "connection");
  }

  // --- incoming frames --------------------------------------------------------------------

  private receive(text: string): void {
    let frame: unknown;
    try {
      frame = JSON.parse(text);
    } catch {
      console.warn("engine sent a frame that is not JSON");
      return;
    }
    if (!isRecord(frame)) return;
    if (typeof frame.id === "number") {
      this.settle(frame.id, frame);
    } else if (typeof frame.event === "string") {
      const handlers = this.eventHandlers.get(frame.event);
      if (!handlers) return;
      for (const handler of [...handlers]) safeCall(handler, frame.payload, frame.event);
    } else if (typeof frame.channel === "number") {
      const handler = this.channelHandlers.get(frame.channel);
      if (handler) safeCall(handler, frame.payload, `channel ${frame.channel}`);
    }
  }

  private settle(id: number, frame: Record<string, unknown>): void {
    const pending = this.pending.get(id);
    if (!pending) return;
    this.pending.delete(id);
    if ("error" in frame && frame.error !== undefined && frame.error !== null) {
      pending.reject(engineErrorFrom(frame.error, pending.command));
    } else {
      pending.resolve(frame.result ?? null);
    }
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** One listener's fault must not keep the others from hearing the frame. */
function safeCall(handler: (value: never) => void, value: unknown, what: string): void {
  try {
    (handler as (value: unknown) => void)(value);
  } catch (error) {
    console.error(`listener for ${what} failed`, error);
  }
}
