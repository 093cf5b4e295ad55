// Makes the timeline audible while it plays: every scheduled audio clip through the page's audio
// graph, with its volume (constant or keyframed), fades, speed, loop and stretch, mixed per track
// into one master, with stereo peak taps for the meters. Audio is never decoded from a whole
// source: the engine cuts the span a clip plays into a small WAV (conformed window) first.
import type { AudioEntry } from "./plan";
import { peakOf, type LevelSource, type Levels } from "./meter";

export interface MeterTap {
  left: AnalyserNode;
  right: AnalyserNode;
}

export function createMeterTap(ctx: BaseAudioContext, node: AudioNode): MeterTap | null {
  try {
    const g = ctx.createGain();
    g.channelCount = 2;
    g.channelCountMode = "explicit";
    g.channelInterpretation = "speakers";
    const split = ctx.createChannelSplitter(2);
    const left = ctx.createAnalyser();
    const right = ctx.createAnalyser();
    left.fftSize = 2048;
    right.fftSize = 2048;
    node.connect(g);
    g.connect(split);
    split.connect(left, 0);
    split.connect(right, 1);
    return { left, right };
  } catch {
    return null;
  }
}

export function readTapPeaks(tap: MeterTap | null, scratch?: Float32Array<ArrayBuffer>): [number, number] {
  if (!tap) return [0, 0];
  const buf = scratch && scratch.length >= tap.left.fftSize ? scratch : new Float32Array(tap.left.fftSize);
  tap.left.getFloatTimeDomainData(buf);
  const l = peakOf(buf);
  tap.right.getFloatTimeDomainData(buf);
  return [l, peakOf(buf)];
}

/** Fetches a window's WAV: the engine's conformed file for [start, end] of a source, or null without audio. */
export type WindowFetcher = (source: string, startSec: number, endSec: number) => Promise<ArrayBuffer | null>;

interface Scheduled extends AudioEntry {
  key: string;
  base: number;
}

const f3 = (x: number) => x.toFixed(3);

export class PreviewAudio implements LevelSource {
  private ctx: AudioContext | null = null;
  private master: GainNode | null = null;
  private masterTap: MeterTap | null = null;
  private buses = new Map<string, { input: GainNode; tap: MeterTap | null }>();
  private readonly scratch = new Float32Array(2048);
  private buffers = new Map<string, AudioBuffer | null>();
  private nodes: AudioBufferSourceNode[] = [];
  private schedule: Scheduled[] = [];
  private fetcher: WindowFetcher | null = null;
  private project: string | null = null;
  private playing = false;
  private startPlayhead = 0;
  private startCtx = 0;

  setFetcher(f: WindowFetcher | null) {
    this.fetcher = f;
  }

  setProject(id: string | null) {
    if (id === this.project) return;
    this.project = id;
    this.reset();
  }

  private ensure(): boolean {
    if (this.ctx && this.master) return true;
    try {
      this.ctx = new AudioContext({ sampleRate: 48000 });
      this.master = this.ctx.createGain();
      this.master.connect(this.ctx.destination);
      this.masterTap = createMeterTap(this.ctx, this.master);
      return true;
    } catch {
      this.ctx = null;
      this.master = null;
      return false;
    }
  }

  /** Inside the user's click, so the page may start sound. */
  prime() {
    if (this.ensure()) void this.ctx!.resume().catch(() => undefined);
  }

  load(entries: AudioEntry[] | null | undefined) {
    // The graph is made here, not in the first press of play: making an audio context can hold
    // the page for a fifth of a second, which would hold the clock and skip the first frames.
    // Made outside a user gesture it starts suspended; `prime` resumes it inside the press.
    this.ensure();
    this.schedule = (entries ?? []).map((e) => {
      const start = Math.max(0, e.srcInSec);
      const key = `${e.source}|${f3(start)}|${f3(e.srcOutSec)}`;
      return { ...e, key, base: start };
    });
    void this.decode();
  }

  private async decode() {
    if (!this.fetcher || this.schedule.length === 0 || !this.ensure()) return;
    const ctx = this.ctx!;
    const fetcher = this.fetcher;
    const jobs: Promise<void>[] = [];
    for (const s of this.schedule) {
      if (this.buffers.has(s.key)) continue;
      this.buffers.set(s.key, null);
      jobs.push(
        (async () => {
          try {
            const bytes = await fetcher(s.source, s.base, s.srcOutSec);
            if (!bytes) return;
            const buf = await ctx.decodeAudioData(bytes);
            if (this.buffers.has(s.key)) this.buffers.set(s.key, buf);
          } catch {
            /* silent until the next reset */
          }
        })(),
      );
    }
    if (jobs.length === 0) return;
    await Promise.all(jobs);
    if (this.playing) this.play(this.position());
  }

  private position(): number {
    if (!this.ctx || !this.playing) return this.startPlayhead;
    return this.startPlayhead + Math.max(0, this.ctx.currentTime - this.startCtx);
  }

  play(playhead: number) {
    if (!this.ensure()) {
      console.warn("[audio] play: no ctx/master");
      return;
    }
    const ctx = this.ctx!;
    void ctx.resume().catch(() => undefined);
    this.stopNodes();
    this.playing = true;
    this.startPlayhead = playhead;
    this.startCtx = ctx.currentTime + 0.02;
    for (const s of this.schedule) this.scheduleClip(s, this.startCtx, playhead);
  }

  private bus(trackId: string): AudioNode {
    const ctx = this.ctx!;
    let b = this.buses.get(trackId);
    if (!b) {
      try {
        const input = ctx.createGain();
        input.connect(this.master!);
        b = { input, tap: createMeterTap(ctx, input) };
        this.buses.set(trackId, b);
      } catch {
        return this.master!;
      }
    }
    return b.input;
  }

  private scheduleClip(s: Scheduled, t0: number, p: number) {
    const ctx = this.ctx!;
    const buf = this.buffers.get(s.key);
    if (s.endSec <= p || !buf) return;
    const from = Math.max(s.startSec, p);
    const when = t0 + (from - p);
    const wall = s.endSec - from;
    if (!(wall > 0)) return;
    const into = from - s.startSec;
    const inB = Math.max(0, s.srcInSec - s.base);
    const outB = s.srcOutSec > s.srcInSec ? Math.min(s.srcOutSec - s.base, buf.duration) : buf.duration;
    const span = Math.max(0, outB - inB);
    const node = ctx.createBufferSource();
    node.buffer = buf;
    let rate = s.speed;
    let offset: number;
    let played: number | null = null;
    if (s.loop && span > 0.0001) {
      node.loop = true;
      node.loopStart = inB;
      node.loopEnd = outB;
      offset = inB + ((((into * rate) % span) + span) % span);
    } else if (s.stretch && span > 0.0001) {
      rate = span / (s.endSec - s.startSec);
      offset = inB + into * rate;
      played = wall * rate;
    } else {
      offset = inB + into * s.speed;
      if (offset >= buf.duration) return;
      played = Math.min(wall * s.speed, buf.duration - offset);
      if (!(played > 0)) return;
    }
    node.playbackRate.value = rate;
    const end = played === null ? when + wall : when + played / rate;
    const env = ctx.createGain();
    if (s.volumeCurve.length >= 2) {
      env.gain.setValueAtTime(curveAt(s.volumeCurve, into), when);
      for (const [t, v] of s.volumeCurve) {
        const at = when - into + t;
        if (at > when) env.gain.linearRampToValueAtTime(v, at);
      }
    } else {
      env.gain.setValueAtTime(s.volume, when);
    }
    const fade = ctx.createGain();
    const audible = end - when;
    const declick = Math.min(0.005, audible / 2);
    if (Math.abs(from - s.startSec) < 1e-9) {
      fade.gain.setValueAtTime(0, when);
      fade.gain.linearRampToValueAtTime(1, when + Math.min(Math.max(s.fadeInSec, declick), audible));
    } else {
      fade.gain.setValueAtTime(1, when);
    }
    const outLen = Math.max(s.fadeOutSec, declick);
    if (outLen < audible) {
      fade.gain.setValueAtTime(1, end - outLen);
      fade.gain.linearRampToValueAtTime(0, end);
    }
    node.connect(env);
    env.connect(fade);
    fade.connect(this.bus(s.trackId));
    try {
      if (played === null) {
        node.start(when, offset);
        node.stop(end);
      } else {
        node.start(when, offset, played);
      }
    } catch {
      return;
    }
    node.onended = () => {
      node.disconnect();
      fade.disconnect();
      this.nodes = this.nodes.filter((n) => n !== node);
    };
    this.nodes.push(node);
  }

  private stopNodes() {
    for (const n of this.nodes) {
      try {
        n.stop();
      } catch {
        /* never started */
      }
    }
    this.nodes = [];
  }

  pause() {
    this.playing = false;
    this.stopNodes();
  }

  seek(seconds: number) {
    if (this.playing) this.play(seconds);
  }

  isPlaying() {
    return this.playing;
  }

  levels(): Levels {
    const tracks = new Map<string, [number, number]>();
    if (!this.playing) return { master: [0, 0], tracks };
    for (const [id, b] of this.buses) tracks.set(id, readTapPeaks(b.tap, this.scratch));
    return { master: readTapPeaks(this.masterTap, this.scratch), tracks };
  }

  reset() {
    this.stopNodes();
    this.playing = false;
    this.buffers.clear();
    this.schedule = [];
    for (const b of this.buses.values()) b.input.disconnect();
    this.buses.clear();
  }

  dispose() {
    this.reset();
    void this.ctx?.close().catch(() => undefined);
    this.ctx = null;
    this.master = null;
    this.masterTap = null;
    this.project = null;
  }
}

function curveAt(curve: [number, number][], t: number): number {
  const first = curve[0]!;
  const last = curve[curve.length - 1]!;
  if (t <= first[0]) return first[1];
  if (t >= last[0]) return last[1];
  for (let i = 0; i + 1 < curve.length; i++) {
    const [ta, va] = curve[i]!;
    const [tb, vb] = curve[i + 1]!;
    if (t <= tb) return tb === ta ? va : va + ((vb - va) * (t - ta)) / (tb - ta);
  }
  return last[1];
}
