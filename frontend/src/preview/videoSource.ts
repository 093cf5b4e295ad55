// Decoded frames of one video file at any source time, with memory bounded by what is being
// watched: only the file's sample index is read up front (the ISO base media movie header, found
// by following the demuxer's requests for its next offset), then each sample's bytes are fetched
// by byte range just before they go to the platform decoder. The asset server answers at most
// about 1 MB per range request, so every read loops until its span is complete.
import { createFile, DataStream, MP4BoxBuffer, type ISOFile, type Sample as MSample } from "mp4box";
import { FrameFeed, newFileDecoding, type FeedDecoder, type FeedSample } from "./frameFeed";

export const INDEX_CHUNK = 1024 * 1024;
export const INDEX_BUDGET = 64 * 1024 * 1024;

export type Sample = FeedSample;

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

type Entry = Record<string, { write(s: DataStream): void } | undefined>;

function entriesOf(file: ISOFile, trackId: number): Entry[] {
  const trak = file.getTrackById(trackId) as unknown as {
    mdia?: { minf?: { stbl?: { stsd?: { entries?: Entry[] } } } };
  };
  return trak.mdia?.minf?.stbl?.stsd?.entries ?? [];
}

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

/** Why a source cannot be decoded here: the page has no decoder, or none for this codec. */
export class UndecodableError extends Error {}

/** The decoder configuration for a codec, hardware preferred; throws UndecodableError when none will do. */
export async function decoderConfig(base: VideoDecoderConfig): Promise<VideoDecoderConfig> {
  if (typeof VideoDecoder === "undefined") throw new UndecodableError("this view has no video decoder");
  const supported = async (c: VideoDecoderConfig) => {
    try {
      return (await VideoDecoder.isConfigSupported(c)).supported === true;
    } catch {
      return false;
    }
  };
  const hardware: VideoDecoderConfig = { ...base, hardwareAcceleration: "prefer-hardware" };
  if (await supported(hardware)) return hardware;
  if (await supported(base)) return base;
  throw new UndecodableError(`codec ${base.codec} cannot be decoded here`);
}

/** The shared decoding run of a source; others are keyed by the clip they show. */
export const SHARED_RUN = "";

export class VideoSource {
  readonly whenReady: Promise<void>;
  dims: VideoDims = { w: 0, h: 0 };
  /** What the frames are declared to be, once the file's index is read. */
  colour?: VideoColorSpaceInit;
  duration = 0;
  // Decoding runs by key: the shared one, and one per clip that shows another place of the file
  // at the same moment.
  private readonly runs = new Map<string, FrameFeed<VideoFrame>>();
  private newRun: (() => FrameFeed<VideoFrame>) | null = null;
  private closed = false;

  constructor(
    private readonly url: string,
    private readonly fetcher: typeof fetch = fetch,
    private readonly onProblem: (message: string) => void = () => undefined,
    private readonly onFailed: (message: string) => void = () => undefined,
    // One notice for each group of pictures that cannot be decoded (shown blank).
    private readonly onPartFailed: (message: string, part: { fromSec: number; toSec: number }) => void = () => undefined,
    // What the frames are declared to be, overriding the file's own colour description; given the
    // file's picture size when it depends on it.
    private readonly colorSpace?: VideoColorSpaceInit | ((dims: VideoDims) => VideoColorSpaceInit),
  ) {
    this.whenReady = this.readIndex();
    this.whenReady.catch(() => undefined);
  }

  private undecodable = false;
  private failNoticed = false;
  // What the runs learn of the file, shared: a second place of the file shown at once does not try
  // a given-up group again.
  private readonly decoding = newFileDecoding();

  /** True once the platform refused to decode the file. */
  get failed(): boolean {
    if (this.undecodable) return true;
    for (const f of this.runs.values()) if (f.failed) return true;
    return false;
  }

  /** The shared run, which exists once the index is read. */
  get feed(): FrameFeed<VideoFrame> | null {
    return this.runs.get(SHARED_RUN) ?? null;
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
    const timescale = track.timescale || 1;
    this.dims = { w: track.video!.width, h: track.video!.height };
    this.duration = track.duration / timescale;
    const samples = msamples.map((s) => ({ cts: s.cts, duration: s.duration, isSync: s.is_sync, offset: s.offset, size: s.size }));
    this.colour = typeof this.colorSpace === "function" ? this.colorSpace(this.dims) : this.colorSpace;
    let config: VideoDecoderConfig;
    try {
      config = await decoderConfig({
        codec: track.codec,
        codedWidth: this.dims.w,
        codedHeight: this.dims.h,
        description,
        ...(this.colour ? { colorSpace: this.colour } : {}),
      });
    } catch (e) {
      // The file itself is fine (its size is known); only this view cannot show it.
      if (!(e instanceof UndecodableError)) throw e;
      this.undecodable = true;
      this.onFailed(e.message);
      return;
    }
    if (this.closed) return;
    this.newRun = () =>
      new FrameFeed<VideoFrame>(samples, timescale, config, {
        makeDecoder: (init) => new VideoDecoder(init) as FeedDecoder,
        makeChunk: (init) => new EncodedVideoChunk(init),
        read: async (start, end) => (await readRange(this.url, start, end, this.fetcher)).bytes,
        onProblem: this.onProblem,
        // One notice per source, whichever run found it.
        onFailed: (message) => {
          if (this.failNoticed) return;
          this.failNoticed = true;
          this.onFailed(message);
        },
        onPartFailed: this.onPartFailed,
        shared: this.decoding,
      });
    this.runs.set(SHARED_RUN, this.newRun());
  }

  private run(key: string): FrameFeed<VideoFrame> | null {
    let f = this.runs.get(key);
    if (!f && this.newRun && !this.closed) this.runs.set(key, (f = this.newRun()));
    return f ?? null;
  }

  /** The sample shown at `t` seconds (-1 before the index is read): layers at one sample can share a run. */
  sampleAt(t: number): number {
    return this.feed?.targetIndex(t) ?? -1;
  }

  /** Whether the frame at `t` seconds cannot be decoded here (its place stays blank). */
  blankAt(t: number): boolean {
    return this.failed || (this.feed?.blankAt(t) ?? false);
  }

  pump(t: number, run = SHARED_RUN) {
    this.run(run)?.pump(t);
  }

  nearestFrame(t: number, run = SHARED_RUN): VideoFrame | null {
    return this.runs.get(run)?.frameAt(t) ?? null;
  }

  /** Runs not in `used` let go of their decoder and frames; the clips' own runs go entirely. */
  retain(used: ReadonlySet<string>): string[] {
    const dropped: string[] = [];
    for (const [key, f] of this.runs) {
      if (used.has(key)) continue;
      f.idle();
      if (key !== SHARED_RUN) {
        this.runs.delete(key);
        dropped.push(key);
      }
    }
    return dropped;
  }

  close() {
    this.closed = true;
    for (const f of this.runs.values()) f.idle();
    this.runs.clear();
  }
}
