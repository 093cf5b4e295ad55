// The decoding run against a fake platform decoder that, like a software one, takes samples in
// decode order and releases frames in presentation order only once it holds more than a few.
// Playback must keep one run; only a move back past what is kept, a jump to a later group of
// pictures, or the end of the stream's flush may end it, and every target gets its own frame.
// A sample that never decodes costs only its own group of pictures, wherever it sits in the group
// and however the playhead reaches it; a file none of whose samples decode is given up whole.
import { describe, expect, it } from "vitest";
import { assignRuns, DECODE_ERRORS_ALLOWED, FrameFeed, MAX_AHEAD, newFileDecoding, type FeedDecoder, type FeedSample, type FileDecoding } from "../../src/preview/frameFeed";
import { decoderConfig, UndecodableError } from "../../src/preview/videoSource";

const FPS = 30;
const GOP = 30;

/** Frames 0..n-1 coded as I P B B P B B ... per group: presentation order differs from decode order. */
function samples(n: number): FeedSample[] {
  const out: FeedSample[] = [];
  const push = (f: number) => out.push({ cts: f, duration: 1, isSync: f % GOP === 0, offset: out.length * 10, size: 10 });
  for (let g = 0; g < n; g += GOP) {
    const end = Math.min(g + GOP, n);
    push(g);
    for (let prev = g; prev < end - 1; ) {
      const anchor = Math.min(prev + 3, end - 1);
      push(anchor);
      for (let b = prev + 1; b < anchor; b++) push(b);
      prev = anchor;
    }
  }
  return out;
}

interface Harness {
  feed: FrameFeed<{ timestamp: number; close(): void }>;
  open: () => number;
  failures: string[];
  parts: { fromSec: number; toSec: number }[];
}

interface HarnessOptions {
  delay?: number;
  failConfigure?: boolean;
  asyncError?: boolean;
  /** Decoding this frame's sample reports an error, this many times over the feed's life. */
  badSample?: { frame: number; times: number };
  /** Decoding a sample of a frame this picks fails, every time. */
  bad?: (frame: number) => boolean;
  /** What is known of the file, shared with other runs of it. */
  shared?: FileDecoding;
}

function harness(n: number, opts: HarnessOptions = {}): Harness {
  const delay = opts.delay ?? 3;
  let alive = 0;
  const failures: string[] = [];
  const parts: { fromSec: number; toSec: number }[] = [];
  let badLeft = opts.badSample?.times ?? 0;
  const isBad = (ts: number) => {
    const frame = Math.round((ts * FPS) / 1_000_000);
    if (opts.bad?.(frame)) return true;
    if (badLeft > 0 && frame === opts.badSample!.frame) {
      badLeft--;
      return true;
    }
    return false;
  };
  const feed = new FrameFeed<{ timestamp: number; close(): void }>(samples(n), FPS, { codec: "avc1.64001f" }, {
    makeDecoder: ({ output, error }) => {
      const held: number[] = [];
      let state = "unconfigured";
      // Like a platform decoder, one that met a sample it cannot decode puts nothing more out and
      // reports the error a little later, after whatever was handed to it meanwhile.
      let broken = false;
      const release = () => {
        held.sort((a, b) => a - b);
        const ts = held.shift()!;
        alive++;
        let closed = false;
        output({
          timestamp: ts,
          close: () => {
            if (!closed) alive--;
            closed = true;
          },
        });
      };
      const dec: FeedDecoder = {
        get state() {
          return state;
        },
        decodeQueueSize: 0,
        configure() {
          if (opts.failConfigure) throw new Error("unsupported");
          state = "configured";
          if (opts.asyncError) queueMicrotask(() => error(new Error("codec not supported")));
        },
        decode(chunk) {
          if (broken) return;
          if (isBad(chunk.timestamp)) {
            broken = true;
            queueMicrotask(() => error(new Error("corrupt sample")));
            return;
          }
          held.push(chunk.timestamp);
          while (held.length > delay) release();
        },
        async flush() {
          if (broken) throw new Error("closed");
          while (held.length > 0) release();
        },
        close() {
          state = "closed";
        },
      };
      return dec;
    },
    makeChunk: (init) => ({ timestamp: init.timestamp }) as EncodedVideoChunk,
    read: async (start, end) => new Uint8Array(end - start + 1),
    onProblem: () => undefined,
    onFailed: (m) => failures.push(m),
    onPartFailed: (_m, part) => parts.push(part),
    ...(opts.shared ? { shared: opts.shared } : {}),
  });
  return { feed, open: () => alive, failures, parts };
}

/** Pumps at frame `f` until its frame is out (as a render loop would), returning the passes taken. */
async function show(h: Harness, f: number): Promise<number> {
  const t = f / FPS;
  for (let pass = 1; pass <= 20; pass++) {
    h.feed.pump(t);
    await h.feed.settled();
    const got = h.feed.frameAt(t);
    if (got) {
      expect(got.timestamp).toBe(Math.round((f * 1_000_000) / FPS));
      return pass;
    }
  }
  throw new Error(`frame ${f} never came out`);
}

/** Pumps every frame in [from, to) once per pass, letting errors land; the frames that came out. */
async function play(h: Harness, from: number, to: number): Promise<number[]> {
  const seen: number[] = [];
  for (let f = from; f < to; f++) {
    for (let pass = 0; pass < 6 && !h.feed.frameAt(f / FPS); pass++) {
      h.feed.pump(f / FPS);
      await h.feed.settled();
      await Promise.resolve();
    }
    if (h.feed.frameAt(f / FPS)) seen.push(f);
  }
  return seen;
}

describe("decoding run", () => {
  it("lays out decode order with B-frames", () => {
    const s = samples(12).map((x) => x.cts);
    expect(s.slice(0, 4)).toEqual([0, 3, 1, 2]);
    expect([...s].sort((a, b) => a - b)).toEqual([...Array(12).keys()]);
  });

  const moves: { what: string; frames: number[]; decoders: number; n?: number; delay?: number }[] = [
    { what: "forward play over 60 frames keeps one run", frames: [...Array(61).keys()], decoders: 1 },
    { what: "a decoder holding more frames than the buffer still plays in one run", frames: [...Array(61).keys()], decoders: 1, delay: 10 },
    { what: "a forward move inside the group being fed goes on feeding", frames: [2, 3, 20, 21], decoders: 1 },
    { what: "a move back within the run restarts once", frames: [30, 31, 45, 40, 41], decoders: 2 },
    { what: "a jump to a later group restarts at its key frame", frames: [5, 6, 95, 96], decoders: 2, n: 120 },
    { what: "the end of the stream is flushed out, and staying there makes no decoder", frames: [100, 110, 119, 119, 119], decoders: 1, n: 120 },
  ];
  it.each(moves)("$what", async ({ frames, decoders, n, delay }) => {
    const h = harness(n ?? 90, { delay: delay ?? 3 });
    let worst = 0;
    for (const f of frames) worst = Math.max(worst, await show(h, f));
    expect(h.feed.decodersMade).toBe(decoders);
    // Frames held stay bounded by the buffer, whatever the decoder keeps.
    expect(h.open()).toBeLessThanOrEqual(MAX_AHEAD);
    expect(worst).toBeLessThanOrEqual((delay ?? 3) > 8 ? 12 : 4);
  });

  it("plays forward without an empty pass once it is going", async () => {
    const h = harness(90);
    await show(h, 0);
    for (let f = 1; f <= 80; f++) expect(await show(h, f)).toBe(1);
    expect(h.feed.decodersMade).toBe(1);
  });

  it.each([
    { what: "configure throws", failConfigure: true },
    { what: "the decoder reports an error before taking any sample", asyncError: true },
  ])("a decoder that cannot start is given up for the whole file, with one notice ($what)", async (o) => {
    const h = harness(90, o);
    await play(h, 0, 60);
    expect(h.feed.failed).toBe(true);
    expect(h.failures).toHaveLength(1);
    expect(h.feed.decodersMade).toBeLessThanOrEqual(DECODE_ERRORS_ALLOWED);
    expect(h.feed.frameAt(0.5)).toBeNull();
  });

  it("a group of pictures that breaks every run is blank, and the rest of the file plays", async () => {
    // Frame 40 lies in the group of pictures from the key frame at 30 to frame 59.
    const h = harness(120, { badSample: { frame: 40, times: 1000 } });
    // Frames decoded before the damaged sample went in may show while the group is still tried.
    const first = await play(h, 0, 60);
    expect(first.slice(0, 30)).toEqual([...Array(30).keys()]);
    expect(first.every((f) => f < 40)).toBe(true);
    const made = h.feed.decodersMade;
    expect(await play(h, 30, 60)).toEqual([]);
    // The blank part is known without another try at it.
    expect(h.feed.decodersMade).toBe(made);
    expect(await play(h, 60, 120)).toEqual([...Array(60).keys()].map((i) => 60 + i));
    expect(h.feed.failed).toBe(false);
    expect(h.failures).toEqual([]);
    expect(h.parts).toEqual([{ fromSec: 1, toSec: 2 }]);
    for (const [f, blank] of [[0, false], [29, false], [30, true], [59, true], [60, false]] as const) expect(h.feed.blankAt(f / FPS), `frame ${f}`).toBe(blank);
    // Back into a decodable part of the file, and into the blank one from a paused seek.
    expect(await play(h, 12, 14)).toEqual([12, 13]);
    expect(await play(h, 45, 46)).toEqual([]);
    expect(h.open()).toBeLessThanOrEqual(MAX_AHEAD);
  });

  it("another run of the same file does not try a given-up group again", async () => {
    const shared = newFileDecoding();
    const first = harness(90, { badSample: { frame: 35, times: 1000 }, shared });
    await play(first, 30, 40);
    expect([...shared.givenUp]).toEqual([30]);
    const second = harness(90, { shared });
    expect(await play(second, 40, 50)).toEqual([]);
    expect(second.feed.decodersMade).toBe(0);
    expect(await play(second, 60, 62)).toEqual([60, 61]);
  });

  it("a decoder error is recovered by a new run from the key frame", async () => {
    const h = harness(90, { badSample: { frame: 40, times: DECODE_ERRORS_ALLOWED - 1 } });
    const seen = await play(h, 0, 90);
    expect(h.feed.failed).toBe(false);
    expect(h.failures).toEqual([]);
    expect(seen).toEqual([...Array(90).keys()]);
  });
});

describe("one source shown at two places", () => {
  it.each([
    { what: "one layer", layers: [{ clip: "a", target: 5 }], owner: null, keys: [""], next: "a" },
    { what: "two layers at the same frame share a run", layers: [{ clip: "a", target: 5 }, { clip: "b", target: 5 }], owner: "a", keys: ["", ""], next: "a" },
    { what: "a second layer elsewhere gets its own run", layers: [{ clip: "a", target: 5 }, { clip: "b", target: 95 }], owner: "a", keys: ["", "b"], next: "a" },
    { what: "the shared run stays with its clip", layers: [{ clip: "a", target: 5 }, { clip: "b", target: 95 }], owner: "b", keys: ["a", ""], next: "b" },
    { what: "the next clip alone takes the shared run", layers: [{ clip: "c", target: 40 }], owner: "b", keys: [""], next: "c" },
  ])("$what", ({ layers, owner, keys, next }) => {
    expect(assignRuns(layers, owner)).toEqual({ keys, owner: next });
  });

  it.each([
    { what: "three seconds apart", offset: 90 },
    { what: "two frames apart", offset: 2 },
  ])("each layer gets its frame on every pass of play, without restarts ($what)", async ({ offset }) => {
    const runs = new Map<string, Harness>();
    let owner: string | null = null;
    for (let f = 0; f < 60; f++) {
      const layers = [
        { clip: "main", target: f },
        { clip: "pip", target: f + offset },
      ];
      const r = assignRuns(layers, owner);
      owner = r.owner;
      for (let i = 0; i < layers.length; i++) {
        const key = r.keys[i]!;
        if (!runs.has(key)) runs.set(key, harness(200));
        expect(await show(runs.get(key)!, layers[i]!.target)).toBeLessThanOrEqual(f === 0 ? 4 : 1);
      }
    }
    for (const h of runs.values()) expect(h.feed.decodersMade).toBe(1);
  });
});

describe("decoder configuration", () => {
  it("refuses without a platform decoder, and when neither hardware nor software will do", async () => {
    const g = globalThis as { VideoDecoder?: unknown };
    const had = g.VideoDecoder;
    try {
      delete g.VideoDecoder;
      await expect(decoderConfig({ codec: "avc1.64001f" })).rejects.toBeInstanceOf(UndecodableError);
      const asked: unknown[] = [];
      g.VideoDecoder = { isConfigSupported: async (c: VideoDecoderConfig) => (asked.push(c.hardwareAcceleration), { supported: false }) };
      await expect(decoderConfig({ codec: "hvc1.1.6.L93.B0" })).rejects.toThrow(/hvc1.*cannot be decoded/);
      expect(asked).toEqual(["prefer-hardware", undefined]);
      g.VideoDecoder = { isConfigSupported: async (c: VideoDecoderConfig) => ({ supported: c.hardwareAcceleration === undefined }) };
      await expect(decoderConfig({ codec: "avc1.64001f" })).resolves.toEqual({ codec: "avc1.64001f" });
    } finally {
      if (had === undefined) delete g.VideoDecoder;
      else g.VideoDecoder = had;
    }
  });
});

describe("a sample that never decodes", () => {
  // Groups of pictures at frames 0, 30, 60 and 90; the samples are adjacent in the file, so a seek
  // feeds a group and the start of the next one in a single read.
  const N = 120;
  const groupOf = (f: number) => f - (f % GOP);
  const all = [...Array(N).keys()];

  /** A paused monitor at frame `f`: passes at that time until its frame shows or it is known blank. */
  async function seek(h: Harness, f: number) {
    for (let pass = 0; pass < 12 && !h.feed.frameAt(f / FPS) && !h.feed.blankAt(f / FPS); pass++) {
      h.feed.pump(f / FPS);
      await h.feed.settled();
      await Promise.resolve();
    }
  }

  const gestures: Record<string, (h: Harness, bad: number) => Promise<unknown>> = {
    "paused seeks onto it": (h, bad) => seek(h, bad),
    "a seek a few frames before it, then play": async (h, bad) => {
      await seek(h, Math.max(groupOf(bad), bad - 4));
      await play(h, Math.max(groupOf(bad), bad - 4), Math.min(N, bad + 12));
    },
    "play from the group before": (h, bad) => play(h, Math.max(0, groupOf(bad) - GOP), Math.min(N, groupOf(bad) + 2 * GOP)),
  };
  // Decode order in a group: 30, 33, 31, 32, ..., 57, 55, 56, 59, 58.
  const places = [
    { where: "the first group's key frame", frame: 0 },
    { where: "a key frame", frame: 30 },
    { where: "the middle of a group", frame: 44 },
    { where: "the group's last picture", frame: 59 },
    { where: "the group's last sample in decode order", frame: 58 },
    { where: "the last group", frame: 118 },
  ];
  const cases = places.flatMap((p) => Object.keys(gestures).map((how) => ({ ...p, how })));

  it.each(cases)("at $where, reached by $how: its own group alone is given up, with one notice", async ({ frame, how }) => {
    const h = harness(N, { bad: (f) => f === frame });
    for (let i = 0; i < 3 * DECODE_ERRORS_ALLOWED && !h.feed.blankAt(frame / FPS); i++) await gestures[how]!(h, frame);
    const g = groupOf(frame);
    expect(all.filter((f) => h.feed.blankAt(f / FPS))).toEqual(all.filter((f) => groupOf(f) === g));
    expect(h.parts).toEqual([{ fromSec: g / FPS, toSec: Math.min(N, g + GOP) / FPS }]);
    // Every other picture of the file still shows, played through and from a seek into each group.
    expect(await play(h, 0, N)).toEqual(all.filter((f) => groupOf(f) !== g));
    for (const f of [15, 45, 75, 105]) if (groupOf(f) !== g) expect(await show(h, f)).toBeGreaterThan(0);
    expect(h.feed.failed).toBe(false);
    expect(h.failures).toEqual([]);
    expect(h.open()).toBeLessThanOrEqual(MAX_AHEAD);
  });

  it("two damaged groups are two notices, and the rest of the file plays", async () => {
    const shared = newFileDecoding();
    const h = harness(N, { bad: (f) => f === 50 || f === 100, shared });
    for (let i = 0; i < 3; i++) await play(h, 0, N);
    expect([...shared.givenUp].sort((a, b) => a - b)).toEqual([30, 90]);
    expect(h.parts).toEqual([
      { fromSec: 1, toSec: 2 },
      { fromSec: 3, toSec: 4 },
    ]);
    // A second run of the file tells nothing again.
    const other = harness(N, { bad: (f) => f === 50 || f === 100, shared });
    await play(other, 0, N);
    expect(other.parts).toEqual([]);
    expect(await play(h, 0, N)).toEqual(all.filter((f) => groupOf(f) !== 30 && groupOf(f) !== 90));
  });

  it.each(Object.keys(gestures))("a file none of whose samples decode is given up whole, with one notice ($0)", async (how) => {
    const h = harness(N, { bad: () => true });
    for (const f of [10, 40, 70, 100]) {
      await gestures[how]!(h, f);
      await seek(h, f);
    }
    expect(h.feed.failed).toBe(true);
    expect(h.failures).toHaveLength(1);
    // The first group given up may have been told before the file was known to be at fault.
    expect(h.parts.length).toBeLessThanOrEqual(1);
    expect(h.feed.decodersMade).toBeLessThanOrEqual(2 * DECODE_ERRORS_ALLOWED);
    expect(await play(h, 0, N)).toEqual([]);
  });
});
