// Decoded frames of one video file at any source time, with memory bounded by what is being
// watched: only the file's sample index is read up front (the ISO base media movie header, found
// by following the demuxer's requests for its next offset), then each sample's bytes are fetched
// by byte range just before they go to the platform decoder. The asset server answers at most
// about 1 MB per range request, so every read loops until its span is complete.
import { createFile, DataStream, MP4BoxBuffer, type ISOFile, type Sample as MSample } from "mp4box";

export const BUFFER_CAP = 8;
export const LOOKAHEAD = 4;
// Extra samples fed while the wanted frame has not been output yet.
export const COLD_EXTRA = 12;
export const INDEX_CHUNK = 1024 * 1024;
export const INDEX_BUDGET = 64 * 1024 * 1024;

export interface Sample {
  cts: number;
  duration: number;
  isSync: boolean;
  offset: number;
  size: number;
}

export interface VideoDims {
  w: number;
  h: number;
}

export interface RangeResult {
  bytes: Uint8Array;
  start: number;
  total: number | null;
}

/** Reads [start, end] (inclusive), looping over partial answers; a server that ignores Range ends it at once. */
export async function readRange(url: string, start: number, end: number, fetcher: typeof fetch = fetch): Promise<RangeResult> {
  const parts: Uint8Array[] = [];
  let at = start;
  let total: number | null = null;
  while (at <= end) {
    const res = await fetcher(url, { headers: { Range: `bytes=${at}-${end}` } });
    if (!res.ok) throw new Error("range read failed: " + res.status);
    const cr = res.headers.get("content-range");
    if (cr) {
      const n = Number(cr.slice(cr.lastIndexOf("/") + 1));
      if (Number.isFinite(n)) total = n;
    }
    const body = new Uint8Array(await res.arrayBuffer());
    if (body.length === 0) break;
    parts.push(body);
    at += body.length;
    if (res.status !== 206) {
      total = body.length;
      break;
    }
    if (total !== null && at >= total) break;
  }
  if (parts.length === 1) return { bytes: parts[0]!, start, total };
  const len = parts.reduce((s, p) => s + p.length, 0);
  const bytes = new Uint8Array(len);
  let o = 0;
  for (const p of parts) {
    bytes.set(p, o);
    o += p.length;
  }
  return { bytes, start, total };
}

interface DecoderConfig {
  codec: string;
  codedWidth: number;
  codedHeight: number;
  description: Uint8Array;
}

type Entry = Record<string, { write(s: DataStream): void } | undefined>;

function entriesOf(file: ISOFile, trackId: number): Entry[] {
  const trak = file.getTrackById(trackId) as unknown as {
    mdia?: { minf?: { stbl?: { stsd?: { entries?: Entry[] } } } };
  };
  return trak.mdia?.minf?.stbl?.stsd?.entries ?? [];
}

// A file that says nothing of its colours is read as standard-definition video (BT.601, limited
// range), as the export's converter reads it; left to itself the page would pick BT.709 for it
// and every untagged picture would differ from the export by a visible tint.
const UNTAGGED: VideoColorSpaceInit = { primaries: "smpte170m", transfer: "smpte170m", matrix: "smpte170m", fullRange: false };

function descriptionOf(file: ISOFile, trackId: number): Uint8Array | null {
  for (const entry of entriesOf(file, trackId)) {
    const box = entry.avcC ?? entry.hvcC ?? entry.vpcC ?? entry.av1C;
    if (!box) continue;
    const stream = new DataStream(undefined, 0);
    box.write(stream);
    return new Uint8Array(stream.buffer as ArrayBuffer, 8);
  }
  return null;
}

export class VideoSource {
  readonly whenReady: Promise<void>;
  dims: VideoDims = { w: 0, h: 0 };
  duration = 0;

  private samples: Sample[] = [];
  private config: (VideoDecoderConfig & DecoderConfig) | null = null;
  private timescale = 1;
  private startCts = 0;
  private ready = false;
  private decoder: VideoDecoder | null = null;
  private buffer = new Map<number, VideoFrame>();
  private fedIndex = -1;
  private requestedIndex = -1;
  private chain: Promise<void> = Promise.resolve();
  private feedEpoch = 0;
  private runStart = -1;
  private maxOutputTs = -1;
  private keepTs = -1;
  private closed = false;

  constructor(
    private readonly url: string,
    private readonly fetcher: typeof fetch = fetch,
    private readonly onProblem: (message: string) => void = () => undefined,
  ) {
    this.whenReady = this.readIndex();
    this.whenReady.catch(() => undefined);
  }

  private async readIndex(): Promise<void> {
    const file = createFile();
    let demuxError: string | null = null;
    let movie: { tracks: { id: number; codec: string; timescale: number; duration: number; video?: { width: number; height: number } }[] } | null = null;
    file.onError = (_m: string, message: string) => {
      demuxError = message;
    };
    file.onReady = (info) => {
      movie = info as unknown as typeof movie;
    };
    let pos = 0;
    let read = 0;
    let total: number | null = null;
    const videoTrack = () => movie?.tracks.find((t) => t.video && t.video.width > 0);
    const sampleCount = () => {
      const t = videoTrack();
      if (!t) return 0;
      return ((file.getTrackById(t.id) as unknown as { samples?: MSample[] }).samples ?? []).length;
    };
    // Keep reading while there is no index, or the index has no samples yet (a fragmented file
    // keeps them in movie fragments after the header).
    while ((movie === null || (videoTrack() && sampleCount() === 0)) && read < INDEX_BUDGET) {
      const r = await readRange(this.url, pos, pos + INDEX_CHUNK - 1, this.fetcher);
      if (r.bytes.length === 0) break;
      read += r.bytes.length;
      total = r.total ?? total;
      const ab = MP4BoxBuffer.fromArrayBuffer(r.bytes.slice().buffer, pos);
      const next = file.appendBuffer(ab);
      pos = typeof next === "number" && next > pos ? next : pos + r.bytes.length;
      if (demuxError) throw new Error(`${demuxError} (${this.url})`);
      if (total !== null && pos >= total) break;
    }
    file.flush();
    if (demuxError) throw new Error(`${demuxError} (${this.url})`);
    if (movie === null) throw new Error("no sample index found (no moov)");
    const track = videoTrack();
    if (!track) throw new Error("no video track in file");
    const description = descriptionOf(file, track.id);
    if (!description) throw new Error("no codec description (avcC/hvcC) in file");
    const msamples = (file.getTrackById(track.id) as unknown as { samples?: MSample[] }).samples ?? [];
    if (msamples.length === 0) throw new Error("no samples in the file's index");
    this.timescale = track.timescale || 1;
    this.dims = { w: track.video!.width, h: track.video!.height };
    this.duration = track.duration / this.timescale;
    this.samples = msamples.map((s) => ({ cts: s.cts, duration: s.duration, isSync: s.is_sync, offset: s.offset, size: s.size }));
    this.startCts = this.samples.reduce((m, s) => Math.min(m, s.cts), Infinity);
    const tagged = entriesOf(file, track.id).some((e) => e.colr !== undefined);
    const base = { codec: track.codec, codedWidth: this.dims.w, codedHeight: this.dims.h, description, ...(tagged ? {} : { colorSpace: UNTAGGED }) };
    // Hardware decoding is preferred but never required.
    let config: VideoDecoderConfig & DecoderConfig = { ...base, hardwareAcceleration: "prefer-hardware" };
    try {
      const support = await VideoDecoder.isConfigSupported(config);
      if (!support.supported) config = { ...base };
    } catch {
      config = { ...base };
    }
    this.config = config;
    this.ready = !this.closed;
  }

  private ts(cts: number): number {
    return Math.round((cts * 1_000_000) / this.timescale);
  }

  private targetIndex(t: number): number {
    const target = Math.max(0, t) * this.timescale + this.startCts;
    let best = -1;
    let bestCts = -Infinity;
    for (let i = 0; i < this.samples.length; i++) {
      const c = this.samples[i]!.cts;
      // Tolerance of a microsecond: a time that is a frame boundary must not land on the frame before.
      if (c <= target + this.timescale / 1_000_000 && c > bestCts) {
        best = i;
        bestCts = c;
      }
    }
    return best < 0 ? 0 : best;
  }

  private keyBefore(i: number): number {
    for (let k = i; k >= 0; k--) if (this.samples[k]!.isSync) return k;
    return 0;
  }

  pump(t: number) {
    if (!this.ready || !this.config) return;
    const target = this.targetIndex(t);
    this.keepTs = this.ts(this.samples[target]!.cts);
    for (const [ts, f] of this.buffer) {
      if (ts < this.keepTs) {
        f.close();
        this.buffer.delete(ts);
      }
    }
    const last = this.samples.length - 1;
    // A software decoder holds several frames back (reordering and frame threads): while the
    // frame on screen has not come out yet, feed further ahead so that it does, even while the
    // playhead waits for it.
    const ahead = this.maxOutputTs < this.keepTs ? LOOKAHEAD + COLD_EXTRA : LOOKAHEAD;
    const end = Math.min(target + ahead, last);
    if (this.buffer.has(this.keepTs) && this.fedIndex >= last) return;
    const key = this.keyBefore(target);
    const behindOutput = !this.buffer.has(this.keepTs) && this.maxOutputTs > this.keepTs && !this.nearestTs(this.keepTs);
    if (!this.decoder || this.runStart < 0 || target < this.runStart || key > this.requestedIndex + 1 || behindOutput) {
      this.restart(key);
    }
    this.feed(this.fedIndex + 1, end);
    // At the end of the stream the decoder still holds reordered frames: flush them out, after
    // which it needs a key frame, so the next move restarts the run.
    if (end === last && this.requestedIndex >= last && this.decoder && !this.buffer.has(this.keepTs)) {
      const epoch = this.feedEpoch;
      const dec = this.decoder;
      this.chain = this.chain.then(async () => {
        if (epoch !== this.feedEpoch || dec.state !== "configured") return;
        try {
          await dec.flush();
        } catch {
          /* closed meanwhile */
        }
        if (epoch === this.feedEpoch) this.runStart = -1;
      });
    }
  }

  private nearestTs(ts: number): VideoFrame | null {
    let best: VideoFrame | null = null;
    let bestTs = -Infinity;
    for (const [k, f] of this.buffer) if (k <= ts && k > bestTs) {
      best = f;
      bestTs = k;
    }
    return best;
  }

  nearestFrame(t: number): VideoFrame | null {
    if (!this.ready) return null;
    return this.nearestTs(this.ts(this.samples[this.targetIndex(t)]!.cts));
  }

  private restart(key: number) {
    this.closeDecoder();
    const decoder = new VideoDecoder({
      output: (frame) => this.onFrame(frame, decoder),
      error: (e) => {
        if (this.decoder !== decoder) return;
        this.onProblem("decoder error: " + String(e));
        this.closeDecoder();
      },
    });
    decoder.configure(this.config!);
    this.decoder = decoder;
    this.runStart = key;
    this.fedIndex = key - 1;
    this.requestedIndex = key - 1;
    this.maxOutputTs = -1;
    this.feedEpoch++;
  }

  private onFrame(frame: VideoFrame, from: VideoDecoder) {
    if (from !== this.decoder) {
      frame.close();
      return;
    }
    const ts = frame.timestamp;
    this.buffer.get(ts)?.close();
    this.buffer.set(ts, frame);
    this.maxOutputTs = Math.max(this.maxOutputTs, ts);
    while (this.buffer.size > BUFFER_CAP) {
      // Frames already shown go first; then the one furthest ahead, never the frame on screen.
      let drop: number | null = null;
      for (const k of this.buffer.keys()) if (k < this.keepTs) {
        drop = k;
        break;
      }
      if (drop === null) drop = Math.max(...this.buffer.keys());
      this.buffer.get(drop)?.close();
      this.buffer.delete(drop);
    }
  }

  private feed(from: number, to: number) {
    from = Math.max(from, this.requestedIndex + 1);
    if (from > to) return;
    this.requestedIndex = to;
    const epoch = this.feedEpoch;
    this.chain = this.chain.then(async () => {
      if (epoch !== this.feedEpoch) return;
      try {
        let i = from;
        while (i <= to) {
          let j = i;
          const first = this.samples[i]!;
          let spanEnd = first.offset + first.size;
          while (j + 1 <= to) {
            const n = this.samples[j + 1]!;
            if (n.offset !== spanEnd || n.offset + n.size - first.offset > INDEX_CHUNK) break;
            spanEnd = n.offset + n.size;
            j++;
          }
          const r = await readRange(this.url, first.offset, spanEnd - 1, this.fetcher);
          if (epoch !== this.feedEpoch || !this.decoder || this.decoder.state !== "configured") return;
          for (let k = i; k <= j; k++) {
            const s = this.samples[k]!;
            const rel = s.offset - first.offset;
            if (rel + s.size > r.bytes.length) return;
            this.decoder.decode(
              new EncodedVideoChunk({
                type: s.isSync ? "key" : "delta",
                timestamp: this.ts(s.cts),
                duration: this.ts(s.duration),
                data: r.bytes.subarray(rel, rel + s.size),
              }),
            );
            this.fedIndex = k;
          }
          i = j + 1;
        }
      } catch (e) {
        // A restart feeds again; the reason is still worth seeing.
        if (epoch === this.feedEpoch) this.onProblem("feeding the decoder failed: " + String(e));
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
    this.runStart = -1;
    this.feedEpoch++;
    for (const f of this.buffer.values()) f.close();
    this.buffer.clear();
  }

  idle() {
    this.closeDecoder();
    this.fedIndex = -1;
    this.requestedIndex = -1;
  }

  close() {
    this.closed = true;
    this.idle();
    this.samples = [];
    this.config = null;
    this.ready = false;
  }
}
