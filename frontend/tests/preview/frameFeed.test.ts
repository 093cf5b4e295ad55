// The decoding run against a fake platform decoder that, like a software one, takes samples in
// decode order and releases frames in presentation order only once it holds more than a few.
// Playback must keep one run; only a move back past what is kept, a jump to a later group of
// pictures, or the end of the stream's flush may end it, and every target gets its own frame.
import { describe, expect, it } from "vitest";
import { FrameFeed, MAX_AHEAD, type FeedDecoder, type FeedSample } from "../../src/preview/frameFeed";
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
}

function harness(n: number, opts: { delay?: number; failConfigure?: boolean; asyncError?: boolean } = {}): Harness {
  const delay = opts.delay ?? 3;
  let alive = 0;
  const failures: string[] = [];
  const feed = new FrameFeed<{ timestamp: number; close(): void }>(samples(n), FPS, { codec: "avc1.64001f" }, {
    makeDecoder: ({ output, error }) => {
      const held: number[] = [];
      let state = "unconfigured";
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
          held.push(chunk.timestamp);
          while (held.length > delay) release();
        },
        async flush() {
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
  });
  return { feed, open: () => alive, failures };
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
    { what: "the decoder reports an error later", asyncError: true },
  ])("a codec the decoder refuses fails once and is not retried ($what)", async (o) => {
    const h = harness(60, o);
    for (let f = 0; f < 30; f++) {
      h.feed.pump(f / FPS);
      await h.feed.settled();
      await Promise.resolve();
    }
    expect(h.feed.failed).toBe(true);
    expect(h.failures).toHaveLength(1);
    expect(h.feed.decodersMade).toBeLessThanOrEqual(1);
    expect(h.feed.frameAt(0.5)).toBeNull();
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
