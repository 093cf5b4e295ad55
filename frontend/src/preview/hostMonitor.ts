// The preview worker's side of the window's own monitor surface. In the editor's window the
// playback pictures are not drawn on the page's canvas: under a software GL the web view repaints
// and hands over the whole changed middle of the window for every new picture, on the page's main
// thread. They are read back here and sent over a socket of their own to the window, which paints
// them natively over the monitor's box; the canvas shows every paused picture as before.
//
// A message is "RKMP", u32 kind (0 hide, 1 picture), i32 x, y, width, height of the box in CSS
// pixels, u32 columns, rows, f64 when to show it (Date.now() milliseconds), then the picture as
// YUV 4:2:0 planes, full-range BT.601, top row first (see the window's reader). The window shows each picture at its moment: the
// socket and the window's own work deliver them unevenly, and a picture shown for only part of its
// frame is one a viewer misses.
//
// The window can also compose the playing pictures itself (with the export's own graph): kind 2
// sends the page's playback clock (the header's moment is when the time after it is on screen,
// then f64 that time, u32 the plan's generation, u32 the project id's byte length and the id), and
// kind 3, laid out as kind 2, stops it (the pause, with the page's clock and generation then); kind
// 4, laid out as kind 2, asks for the paused picture at that time (a still, from the same graph as
// the playing ones). The window answers on the socket, with the plan generation each word is for
// (windowWord): "wait <g>" while it starts a run (the worker reports a stall, so the clock and the
// sound hold), "native <g>" once the run's first picture is on the surface, "page <g>" when the
// worker is to draw that plan's pictures itself, "still <g>" once a still is on the surface, and
// "paused <seconds> <g>" after a stop: the time of the picture left on the surface and the
// generation it was composed for ("paused" alone when none of the window's is there). The playhead
// lands on that picture only when the answer comes for the page's newest gesture and lies where
// that gesture meant it (WindowRoad.landing, pauseLands).

export interface MonitorBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const HEADER_BYTES = 40;
/** Pictures still queued beyond this are a window that paints slower than they come: skip. */
const MAX_QUEUED_BYTES = 8 << 20;
const RECONNECT_MS = 1000;

/** One picture message with room for the planes of `columns × rows` pixels (both even) after its header. */
export function pictureMessage(box: MonitorBox, columns: number, rows: number, showAtMs: number): { buffer: ArrayBuffer; pixels: Uint8Array } {
  const buffer = new ArrayBuffer(HEADER_BYTES + (columns * rows * 3) / 2);
  writeHeader(buffer, 1, box, columns, rows, showAtMs);
  return { buffer, pixels: new Uint8Array(buffer, HEADER_BYTES) };
}

/** A message of the header alone: kind 0 hides the surface. */
function headerMessage(kind: 0): ArrayBuffer {
  const buffer = new ArrayBuffer(HEADER_BYTES);
  writeHeader(buffer, kind, { x: 0, y: 0, w: 0, h: 0 }, 0, 0, 0);
  return buffer;
}

export interface PlaybackClock {
  box: MonitorBox;
  /** The picture's size in device pixels (both even). */
  columns: number;
  rows: number;
  /** When `timeSec` is on screen (Date.now() milliseconds). */
  atMs: number;
  timeSec: number;
  generation: number;
  projectId: string;
}

/** The playback clock (kind 2), the pause at it (kind 3), or the paused picture at its time (kind 4, a still). */
export function clockMessage(c: PlaybackClock, kind: 2 | 3 | 4 = 2): ArrayBuffer {
  const id = new TextEncoder().encode(c.projectId);
  const buffer = new ArrayBuffer(HEADER_BYTES + 16 + id.length);
  writeHeader(buffer, kind, c.box, c.columns, c.rows, c.atMs);
  const v = new DataView(buffer);
  v.setFloat64(HEADER_BYTES, c.timeSec, true);
  v.setUint32(HEADER_BYTES + 8, c.generation >>> 0, true);
  v.setUint32(HEADER_BYTES + 12, id.length, true);
  new Uint8Array(buffer, HEADER_BYTES + 16).set(id);
  return buffer;
}


function writeHeader(buffer: ArrayBuffer, kind: number, box: MonitorBox, columns: number, rows: number, showAtMs: number) {
  const v = new DataView(buffer);
  [0x52, 0x4b, 0x4d, 0x50].forEach((c, i) => v.setUint8(i, c));
  v.setUint32(4, kind, true);
  v.setInt32(8, Math.round(box.x), true);
  v.setInt32(12, Math.round(box.y), true);
  v.setInt32(16, Math.round(box.w), true);
  v.setInt32(20, Math.round(box.h), true);
  v.setUint32(24, columns, true);
  v.setUint32(28, rows, true);
  v.setFloat64(32, showAtMs, true);
}

export type WindowWord =
  | { word: "wait" | "native" | "page" | "still"; generation: number }
  | { word: "paused"; time: number; generation: number }
  | { word: "paused"; time: null };

const isGeneration = (n: number) => Number.isInteger(n) && n >= 0;

/** What a text from the window says; null for anything else. */
export function windowWord(text: unknown): WindowWord | null {
  if (typeof text !== "string") return null;
  const [word, value, ...rest] = text.split(" ");
  if (word === "paused") {
    if (value === undefined) return { word, time: null };
    const time = Number(value);
    const generation = Number(rest[0]);
    return rest.length === 1 && Number.isFinite(time) && time >= 0 && isGeneration(generation) ? { word, time, generation } : null;
  }
  if (rest.length > 0) return null;
  if (word !== "wait" && word !== "native" && word !== "page" && word !== "still") return null;
  const generation = Number(value);
  return isGeneration(generation) ? { word, generation } : null;
}

type SocketLike = Pick<WebSocket, "readyState" | "bufferedAmount" | "send" | "close" | "onmessage" | "onclose"> & { binaryType: BinaryType };

/** The socket to the window: opened on first use, opened again a second after it closed. */
export class HostMonitor {
  private socket: SocketLike | null = null;
  private openedAt = -Infinity;
  /** A picture is on the window's surface (ours, or the window's own). */
  shown = false;

  constructor(
    readonly url: string,
    /** What the window says on the socket; a closed socket says "page" for every plan. */
    private readonly onWord: (w: WindowWord | { word: "closed" }) => void = () => undefined,
    private readonly open: (url: string) => SocketLike = (u) => new WebSocket(u),
    private readonly now: () => number = () => Date.now(),
  ) {}

  private ready(): SocketLike | null {
    const s = this.socket;
    if (s && s.readyState === 1) return s;
    if (s && s.readyState === 0) return null;
    if (this.now() - this.openedAt < RECONNECT_MS) return null;
    this.openedAt = this.now();
    try {
      const socket = this.open(this.url);
      socket.binaryType = "arraybuffer";
      socket.onmessage = (ev: MessageEvent) => {
        const w = windowWord(ev.data);
        if (!w) return;
        if (w.word === "native" || w.word === "still") this.shown = true;
        this.onWord(w);
      };
      socket.onclose = () => {
        if (this.socket === socket) this.onWord({ word: "closed" });
      };
      this.socket = socket;
    } catch {
      this.socket = null;
    }
    return null;
  }

  /** Whether a picture sent now would be taken (the socket is open and not backed up). */
  canSend(): boolean {
    const s = this.ready();
    return s !== null && s.bufferedAmount < MAX_QUEUED_BYTES;
  }

  send(picture: ArrayBuffer) {
    const s = this.ready();
    if (!s) return;
    s.send(picture);
    this.shown = true;
  }

  /** The playback clock, for the window's own pictures; sent whatever the socket's backlog. */
  clock(c: PlaybackClock) {
    this.ready()?.send(clockMessage(c));
  }

  /** The paused picture at the clock's time, composed by the window (a still). */
  still(c: PlaybackClock) {
    this.ready()?.send(clockMessage(c, 4));
  }

  /** Playback stopped at the page's clock `c`: the window composes no more pictures (the one shown stays). False when the socket could not take it. */
  stop(c: PlaybackClock): boolean {
    const s = this.ready();
    s?.send(clockMessage(c, 3));
    return s !== null;
  }

  hide() {
    if (!this.shown) return;
    const s = this.ready();
    if (!s) return;
    s.send(headerMessage(0));
    this.shown = false;
  }

  close() {
    this.hide();
    this.socket?.close();
    this.socket = null;
  }
}

/**
 * Who draws the pictures in the window. Each plan the worker gets, each play start, each jump of
 * the playhead while playing and each still asked for is a new generation: the window starts a
 * run for it ("wait": the clock holds), shows its first picture ("native", "still") or leaves it
 * to the worker ("page"). Words for an older generation are stale and change nothing.
 */
export class WindowRoad {
  generation = 0;
  private road: "wait" | "native" | "page" = "page";
  /** The generation of the last play start or jump of the playhead while playing. */
  private jumped = 0;
  /** The newest of the page's gestures (usePlayback's intent) whose playhead reached the worker. */
  private intent = 0;
  /**
   * The pause sent to the window and not answered yet: its gesture, the page's playhead then, until
   * when its answer may land, and whether the page's clock was held then for the run's first picture.
   */
  private pause: { intent: number; time: number; byMs: number; held: boolean } | null = null;

  /**
   * A new generation; `windowComposes` when the window is told the clock and will start a run,
   * `jump` when the playhead left the pictures shown so far (play pressed, a seek while playing).
   */
  next(windowComposes: boolean, jump = false) {
    this.generation++;
    this.road = windowComposes ? "wait" : "page";
    if (jump) {
      this.jumped = this.generation;
      this.pause = null;
    }
  }

  /**
   * Whether the playhead may land on a picture the window composed for `generation` when it
   * pauses: only when it has not jumped since (a new plan alone, an edit, keeps the playhead with
   * the pictures; a seek whose run showed nothing yet leaves them behind).
   */
  lands(generation: number): boolean {
    return generation >= this.jumped;
  }

  /** A playhead of the page's gesture `intent` arrived: a gesture newer than the pause's ends the wait for its answer. */
  moved(intent: number) {
    this.intent = Math.max(this.intent, intent);
    if (this.pause && this.pause.intent < this.intent) this.pause = null;
  }

  /**
   * The pause, the page's gesture `intent` at its playhead `time`, was sent to the window at
   * `nowMs`. A gesture after it that arrived first (in the same step of the page) leaves nothing
   * to wait for.
   */
  paused(intent: number, time: number, nowMs: number) {
    this.pause = intent >= this.intent ? { intent, time, byMs: nowMs + PAUSE_ANSWER_MS, held: this.holding } : null;
    this.intent = Math.max(this.intent, intent);
  }

  /** Whether the window's answer to the pause is awaited at `nowMs`: meanwhile the surface shows the picture the playhead may land on, and no still is asked for. */
  awaitingPause(nowMs: number): boolean {
    if (this.pause && nowMs > this.pause.byMs) this.pause = null;
    return this.pause !== null;
  }

  /**
   * The window's answer to the pause (the picture it left on the surface, composed for
   * `generation`): where the playhead lands and the gesture it answers, or null when it stays.
   * An answer lands only once, in time, for a picture of the run since the last jump, and by
   * pauseLands.
   */
  landing(answer: { time: number | null; generation?: number }, fps: number, nowMs: number): { time: number; intent: number } | null {
    const p = this.pause;
    this.pause = null;
    if (!p || answer.time === null || nowMs > p.byMs || !this.lands(answer.generation ?? 0)) return null;
    return pauseLands(p, this.intent, answer.time, fps, p.held) ? { time: answer.time, intent: p.intent } : null;
  }

  hear(w: WindowWord | { word: "closed" }) {
    if (w.word === "closed") this.road = "page";
    else if (w.word !== "paused" && w.generation === this.generation) this.road = w.word === "still" ? "native" : w.word;
  }

  /** The window is starting a run: the picture is behind, and the clock holds. */
  get holding(): boolean {
    return this.road === "wait";
  }

  /** The window draws the playing pictures (or is about to): the worker draws none. */
  get windowDraws(): boolean {
    return this.road !== "page";
  }

  get windowShows(): boolean {
    return this.road === "native";
  }
}

/**
 * Whether a playhead that arrives while playing is a jump (a seek, a click on the ruler) rather
 * than the clock's next step: behind the last one, or further ahead than the clock can have run.
 */
export function isJump(last: number, next: number, clockNow: number, fps: number): boolean {
  return next < last - 0.5 / fps || next > clockNow + JUMP_AHEAD_SEC;
}

/** The clock's steps come late, on a busy machine by half a second; a seek ahead is further. */
const JUMP_AHEAD_SEC = 0.6;

/**
 * How far ahead of a held clock the window's pictures can have run: the page holds its clock until
 * the window's word that its run shows pictures, at most the stall gate's two seconds, and on a
 * busy machine the word comes after pictures the window already showed.
 */
const HELD_AHEAD_SEC = 2.5;

/** How long after a pause the window's answer may still move the playhead. */
export const PAUSE_ANSWER_MS = 500;

/**
 * Whether the window's answer to a pause moves the playhead to `answerSec`: the pause was made by
 * the newest gesture (`newestIntent`; any gesture after it, from any door, wins), and the picture
 * lies where that pause meant, ahead of the playhead it stopped at by at least half a frame and
 * less than a jump (the window's pictures run a little ahead of the published playhead). A picture
 * behind it (an older run's, the last one before the clock's end) never takes the playhead back.
 * A pause made while the clock was `held` for the run's first picture lands on the run's picture
 * further ahead too: the window showed it while the page's clock waited for its word.
 */
export function pauseLands(pause: { intent: number; time: number }, newestIntent: number, answerSec: number, fps: number, held = false): boolean {
  const rate = fps > 0 ? fps : 30;
  const reach = held ? HELD_AHEAD_SEC : JUMP_AHEAD_SEC;
  return newestIntent === pause.intent && answerSec >= pause.time + 0.5 / rate && answerSec <= pause.time + reach;
}

/**
 * The moment of a still: the frame nearest the playhead, as the scene builder and the playhead's
 * frame count take it (a slider moves in steps that fall between frames), where the window's plan
 * starts on the frame at or before the moment asked for.
 */
export function stillTime(time: number, fps: number): number {
  const rate = fps > 0 ? fps : 30;
  return Math.round(time * rate) / rate;
}
