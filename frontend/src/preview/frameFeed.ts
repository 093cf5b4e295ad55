// One video's decoding run: which samples go to the platform decoder and when, which decoded
// frames are kept, and when a run has to start over from a key frame.
//
// Playback must keep a single run going: a restart re-decodes from the key frame (costly on
// long-GOP camera files) and leaves the picture empty meanwhile. So samples are fed only as far as
// the frame buffer can hold what comes out, frames are dropped only once the playhead has passed
// them, and a new run starts only when the playhead moves back past what is kept, or jumps to a
// later group of pictures than the one being fed.

/** A sample of the file in decode order (times in the track's timescale). */
export interface FeedSample {
  cts: number;
  duration: number;
  isSync: boolean;
  offset: number;
  size: number;
}

export interface FeedFrame {
  readonly timestamp: number;
  close(): void;
}

/** The part of the platform's decoder the run uses. */
export interface FeedDecoder {
  readonly state: string;
  readonly decodeQueueSize: number;
  configure(config: VideoDecoderConfig): void;
  decode(chunk: EncodedVideoChunk): void;
  flush(): Promise<void>;
  close(): void;
}

export interface FeedDeps<F extends FeedFrame> {
  makeDecoder(init: { output(frame: F): void; error(e: unknown): void }): FeedDecoder;
  makeChunk(init: EncodedVideoChunkInit): EncodedVideoChunk;
  /** The bytes [start, end] (inclusive) of the file. */
  read(start: number, end: number): Promise<Uint8Array>;
  /** Something worth seeing in the console; the run goes on. */
  onProblem(message: string): void;
  /** The platform cannot decode this file; nothing more is tried until the source changes. */
  onFailed(message: string): void;
  /** One group of pictures cannot be decoded: it is shown blank, the rest of the file plays. Told once per group. */
  onPartFailed?(message: string, part: { fromSec: number; toSec: number }): void;
  /** What is known of the file's decoding, shared by every run of the same file. */
  shared?: FileDecoding;
}

/** What every decoding run of one file has learnt about it. */
export interface FileDecoding {
  /** Key frames whose group of pictures cannot be decoded. */
  givenUp: Set<number>;
  /** Whether any run ever had a picture out of the decoder. */
  decodedAny: boolean;
}

export function newFileDecoding(): FileDecoding {
  return { givenUp: new Set(), decodedAny: false };
}

/**
 * Which decoding run each visible layer of one source uses. Layers showing the same frame share a
 * run; a layer showing another frame of the same file (a picture-in-picture of one clip, a copy
 * played later) gets a run of its own, keyed by its clip, since one run asked for two places in
 * turn would restart at every pass and never deliver either. The shared run ("") stays with the
 * clip that had it, so a second layer appearing does not restart the first one's decoder.
 */
export function assignRuns(layers: readonly { clip: string; target: number }[], owner: string | null): { keys: string[]; owner: string | null } {
  if (layers.length === 0) return { keys: [], owner };
  const held = layers.find((l) => l.clip === owner) ?? layers[0]!;
  const firstAt = new Map<number, string>();
  for (const l of layers) if (!firstAt.has(l.target)) firstAt.set(l.target, l.clip);
  return { keys: layers.map((l) => (l.target === held.target ? "" : firstAt.get(l.target)!)), owner: held.clip };
}

/** Decoded frames kept at or after the playhead. */
export const BUFFER_CAP = 8;
// Frames at or after the playhead that may be fed but not yet decoded, on top of the buffer: a
// software decoder holds a few back (reordering, frame threads) and releases them only as more
// samples arrive. Bounds memory if a decoder never releases anything.
export const MAX_AHEAD = 2 * BUFFER_CAP;
// A byte range read for feeding covers at most this much of the file.
export const FEED_SPAN = 1024 * 1024;
// Read failures in a row before the source is given up.
const READ_FAILURES_ALLOWED = 3;
// Decoder errors blamed on the same group of pictures before that group is given up: a damaged
// sample or a platform decoder reset costs a restart; a group that fails every time is shown blank
// while the rest of the file plays. Errors before any sample went in are the decoder's own: as
// many of those in a row and the platform cannot decode the file at all. So it cannot either when,
// with one group given up and not one picture of the file ever out, another group fails too.
export const DECODE_ERRORS_ALLOWED = 3;

export class FrameFeed<F extends FeedFrame> {
  /** Decoders made over the feed's life: one per run. */
  decodersMade = 0;
  failed = false;

  private readonly byCts: number[];
  private decoder: FeedDecoder | null = null;
  private readonly buffer = new Map<number, F>();
  // Timestamps fed (or queued for feeding) whose frame has not come out yet.
  private readonly pending = new Set<number>();
  private requestedIndex = -1;
  private runStart = -1;
  // The run was flushed at the end of the stream: the decoder needs a key frame to go on.
  private flushing = false;
  private ended = false;
  private keepTs = -1;
  private unsent = 0;
  private readFailures = 0;
  private decodeErrors = { at: -1, count: 0 };
  private decoderFailures = 0;
  // The last sample handed to the running decoder (-1 for none). A decoder reports an error some
  // time after the sample that caused it went in, by which time later samples may have gone in too:
  // the failing one lies after `confirmed` and at or before this one.
  private lastFed = -1;
  // The last sample of the run known to have decoded: everything up to it was flushed out cleanly.
  private confirmed = -1;
  // After an error that could not be pinned to one group, every run feeds one group at a time and
  // flushes it out before the next group's key frame goes in, so a later error names its group.
  private fenced = false;
  private readonly shared: FileDecoding;
  private readonly givenUp: Set<number>;
  private chain: Promise<void> = Promise.resolve();
  private epoch = 0;

  constructor(
    private readonly samples: readonly FeedSample[],
    private readonly timescale: number,
    private readonly config: VideoDecoderConfig,
    private readonly deps: FeedDeps<F>,
  ) {
    this.byCts = samples.map((_, i) => i).sort((a, b) => samples[a]!.cts - samples[b]!.cts);
    this.shared = deps.shared ?? newFileDecoding();
    this.givenUp = this.shared.givenUp;
  }

  private get startCts(): number {
    const first = this.byCts[0];
    return first === undefined ? 0 : this.samples[first]!.cts;
  }

  /** Microseconds, the unit of the platform's chunk and frame timestamps. */
  tsOf(index: number): number {
    return Math.round((this.samples[index]!.cts * 1_000_000) / this.timescale);
  }

  /** The sample shown at `t` seconds: the last one whose presentation time is not after it. */
  targetIndex(t: number): number {
    // A microsecond of tolerance: a time on a frame boundary must not land on the frame before.
    const want = Math.max(0, t) * this.timescale + this.startCts + this.timescale / 1_000_000;
    let lo = 0;
    let hi = this.byCts.length - 1;
    let best = 0;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (this.samples[this.byCts[mid]!]!.cts <= want) {
        best = mid;
        lo = mid + 1;
      } else hi = mid - 1;
    }
    return this.byCts[best] ?? 0;
  }

  private keyBefore(i: number): number {
    for (let k = i; k >= 0; k--) if (this.samples[k]!.isSync) return k;
    return 0;
  }

  /** Whether the frame at `t` seconds lies in a group of pictures that could not be decoded. */
  blankAt(t: number): boolean {
    return this.givenUp.size > 0 && this.samples.length > 0 && this.givenUp.has(this.keyBefore(this.targetIndex(t)));
  }

  // A run never feeds a given-up group: its key frame is where feeding stops.
  private blocked(index: number): boolean {
    return this.samples[index]?.isSync === true && this.givenUp.has(index);
  }

  /** Moves the run towards the frame at `t` seconds. Called on every pass of the render loop. */
  pump(t: number) {
    if (this.failed || this.samples.length === 0) return;
    const target = this.targetIndex(t);
    this.keepTs = this.tsOf(target);
    for (const [ts, f] of this.buffer)
      if (ts < this.keepTs) {
        f.close();
        this.buffer.delete(ts);
      }
    const key = this.keyBefore(target);
    if (this.givenUp.has(key)) {
      // Nothing of this group can be shown; a later group starts a run of its own.
      if (this.decoder) this.closeDecoder();
      return;
    }
    const have = this.buffer.has(this.keepTs);
    if (!have && !this.flushing) {
      // Fed already, not waiting in the decoder and not kept: it came out and was let go, so the
      // playhead moved back.
      const passed = target <= this.requestedIndex && !this.pending.has(this.keepTs);
      const jump = key > this.requestedIndex + 1;
      if (!this.decoder || this.ended || target < this.runStart || jump || passed) this.restart(key);
    }
    if (!this.decoder || this.ended || this.flushing) return;
    this.feedAhead(have);
    const last = this.samples.length - 1;
    // At the end of the stream, or of what may be fed before a given-up group, the decoder still
    // holds its reordered frames: only a flush lets them out, after which it needs a key frame.
    const fedAll = this.requestedIndex >= last || this.blocked(this.requestedIndex + 1);
    if (!have && fedAll && this.pending.size > 0) this.flush(true);
    // At a fence the group fed so far is flushed out, the decoder then takes the next key frame.
    else if (!fedAll && this.fencedAt(this.requestedIndex + 1)) this.flush(false);
  }

  // Whether feeding must wait before sample `index`: a key frame of a fenced run goes in only once
  // everything before it has come out of the decoder.
  private fencedAt(index: number): boolean {
    return this.fenced && index !== this.runStart && this.samples[index]?.isSync === true && this.confirmed < index - 1;
  }

  private feedAhead(have: boolean) {
    const last = this.samples.length - 1;
    let ahead = this.buffer.size;
    for (const ts of this.pending) if (ts >= this.keepTs) ahead++;
    // While the wanted frame has not come out and the decoder has taken everything given, it is
    // holding frames back: one more sample per pass lets them out.
    // (A web view without the queue size reads as empty.)
    let extra = !have && this.unsent === 0 && (this.decoder!.decodeQueueSize ?? 0) === 0 ? 1 : 0;
    let to = this.requestedIndex;
    while (to < last && !this.blocked(to + 1) && !this.fencedAt(to + 1)) {
      const ts = this.tsOf(to + 1);
      if (ts >= this.keepTs) {
        if (ahead >= MAX_AHEAD) break;
        if (ahead >= BUFFER_CAP) {
          if (extra === 0) break;
          extra--;
        }
        ahead++;
      }
      to++;
      this.pending.add(ts);
    }
    if (to > this.requestedIndex) this.feed(this.requestedIndex + 1, to);
  }

  /** The frame for `t` seconds if it has been decoded. */
  frameAt(t: number): F | null {
    if (this.samples.length === 0) return null;
    return this.buffer.get(this.tsOf(this.targetIndex(t))) ?? null;
  }

  /** Resolves once every sample queued so far has gone to the decoder. */
  settled(): Promise<void> {
    return this.chain;
  }

  private restart(key: number) {
    this.closeDecoder();
    if (this.failed) return;
    let decoder: FeedDecoder | null = null;
    try {
      const made: FeedDecoder = this.deps.makeDecoder({
        output: (frame) => this.onFrame(frame, made),
        error: (e) => {
          if (this.decoder !== made) return;
          this.decodeError("decoder error: " + String(e));
        },
      });
      decoder = made;
      decoder.configure(this.config);
    } catch (e) {
      try {
        decoder?.close();
      } catch {
        /* never configured */
      }
      this.decodeError("no decoder: " + String(e));
      return;
    }
    this.decodersMade++;
    this.decoder = decoder;
    this.runStart = key;
    this.requestedIndex = key - 1;
    this.confirmed = key - 1;
  }

  // The run is closed and the next pump starts a new one, unless the same group of pictures keeps
  // failing (it is given up) or the decoder keeps failing before taking any sample (the file is).
  private decodeError(message: string) {
    if (this.lastFed < 0) {
      if (++this.decoderFailures >= DECODE_ERRORS_ALLOWED) return this.fail(message);
    } else {
      // The failing sample is one of those fed since the last clean flush: blamed on their group
      // when they are all of one; otherwise nobody is blamed yet and runs feed group by group.
      const key = this.keyBefore(this.lastFed);
      const from = Math.max(this.confirmed + 1, this.runStart);
      if (this.keyBefore(from) === key) {
        if (!this.shared.decodedAny && this.givenUp.size > 0 && !this.givenUp.has(key)) return this.fail(message);
        if (this.decodeErrors.at !== key) this.decodeErrors = { at: key, count: 0 };
        if (++this.decodeErrors.count >= DECODE_ERRORS_ALLOWED) return this.giveUpPart(key, message);
      } else this.fenced = true;
    }
    this.deps.onProblem(message + "; starting again");
    this.closeDecoder();
  }

  private giveUpPart(key: number, message: string) {
    this.decodeErrors = { at: -1, count: 0 };
    this.closeDecoder();
    // Another run of the file may have given it up already, and told.
    if (this.givenUp.has(key)) return;
    this.givenUp.add(key);
    this.deps.onPartFailed?.(message, this.partTimes(key));
  }

  /** The source times the group of pictures starting at `key` shows. */
  private partTimes(key: number): { fromSec: number; toSec: number } {
    let from = Infinity;
    let to = -Infinity;
    for (let i = key; i < this.samples.length && (i === key || !this.samples[i]!.isSync); i++) {
      const s = this.samples[i]!;
      from = Math.min(from, s.cts);
      to = Math.max(to, s.cts + s.duration);
    }
    return { fromSec: (from - this.startCts) / this.timescale, toSec: (to - this.startCts) / this.timescale };
  }

  private fail(message: string) {
    if (this.failed) return;
    this.failed = true;
    this.closeDecoder();
    this.deps.onFailed(message);
  }

  private onFrame(frame: F, from: FeedDecoder) {
    const ts = frame.timestamp;
    if (from !== this.decoder) {
      frame.close();
      return;
    }
    this.pending.delete(ts);
    this.decoderFailures = 0;
    this.shared.decodedAny = true;
    if (ts < this.keepTs) {
      frame.close();
      return;
    }
    this.buffer.get(ts)?.close();
    this.buffer.set(ts, frame);
    // Feeding never asks for more than this; a decoder that sends more anyway loses the furthest.
    while (this.buffer.size > MAX_AHEAD) {
      const drop = Math.max(...this.buffer.keys());
      this.buffer.get(drop)?.close();
      this.buffer.delete(drop);
    }
  }

  // Lets out every frame the decoder holds. After the end of what may be fed (`end`) the run is
  // over; at a fence it goes on with the next group's key frame, which a flushed decoder needs.
  private flush(end: boolean) {
    const dec = this.decoder!;
    const epoch = this.epoch;
    const upTo = this.requestedIndex;
    this.flushing = true;
    this.chain = this.chain.then(async () => {
      if (epoch !== this.epoch || dec.state !== "configured") return;
      let clean = true;
      try {
        await dec.flush();
      } catch {
        // Closed meanwhile, or failed (the error callback then ends the run).
        clean = false;
      }
      if (epoch !== this.epoch) return;
      this.flushing = false;
      this.ended = end || !clean;
      if (clean) this.confirmed = upTo;
      this.pending.clear();
    });
  }

  // Samples [from, to] go to the decoder in order, read in spans of adjacent bytes.
  private feed(from: number, to: number) {
    this.requestedIndex = to;
    this.unsent += to - from + 1;
    const epoch = this.epoch;
    const dec = this.decoder!;
    this.chain = this.chain.then(async () => {
      if (epoch !== this.epoch) return;
      let i = from;
      try {
        while (i <= to) {
          let j = i;
          const first = this.samples[i]!;
          let spanEnd = first.offset + first.size;
          while (j + 1 <= to) {
            const n = this.samples[j + 1]!;
            if (n.offset !== spanEnd || n.offset + n.size - first.offset > FEED_SPAN) break;
            spanEnd = n.offset + n.size;
            j++;
          }
          const bytes = await this.deps.read(first.offset, spanEnd - 1);
          if (epoch !== this.epoch || dec.state !== "configured") return;
          for (let k = i; k <= j; k++) {
            const s = this.samples[k]!;
            const rel = s.offset - first.offset;
            if (rel + s.size > bytes.length) throw new Error("short read");
            dec.decode(
              this.deps.makeChunk({
                type: s.isSync ? "key" : "delta",
                timestamp: this.tsOf(k),
                duration: Math.round((s.duration * 1_000_000) / this.timescale),
                data: bytes.subarray(rel, rel + s.size),
              }),
            );
            this.unsent--;
            this.lastFed = k;
          }
          i = j + 1;
        }
        this.readFailures = 0;
      } catch (e) {
        if (epoch !== this.epoch) return;
        this.deps.onProblem("feeding the decoder failed: " + String(e));
        // The run is missing samples: the next pass starts a new one, unless reading keeps failing.
        if (++this.readFailures >= READ_FAILURES_ALLOWED) this.fail("the file cannot be read");
        else this.closeDecoder();
      }
    });
  }

  private closeDecoder() {
    if (this.decoder) {
      try {
        if (this.decoder.state !== "closed") this.decoder.close();
      } catch {
        /* already closed */
      }
    }
    this.decoder = null;
    this.lastFed = -1;
    this.confirmed = -1;
    this.runStart = -1;
    this.requestedIndex = -1;
    this.flushing = false;
    this.ended = false;
    this.unsent = 0;
    this.epoch++;
    this.pending.clear();
    for (const f of this.buffer.values()) f.close();
    this.buffer.clear();
  }

  /** Off screen: the decoder and its frames go; the next pump starts a new run. */
  idle() {
    this.closeDecoder();
  }
}
