// The program monitor's playback clock as a step function of display frames, apart from React so
// that its rules can be driven frame by frame. It runs on every display frame but publishes the
// playhead only when it reaches a new project frame: each publication redraws the timecodes, the
// slider and the timeline's playhead, and on a software compositor every page update costs as
// much as a picture of the preview; the picture changes only once per project frame anyway.
import type { StallGate } from "./stallGate";

/** A move of the playhead smaller than this (a frame key) leaves the sound where it is. */
export const SCRUB_TOLERANCE = 0.12;

export interface ClockHost {
  /** The published playhead, in project frames (fractional after a scrub). */
  playheadFrame(): number;
  /** Publishes a project frame as the playhead. */
  publishFrame(frame: number): void;
  /** The end was reached: the playhead is set to `durationSec` and playback stops. */
  end(durationSec: number): void;
  audioPlay(sec: number): void;
  audioPause(): void;
  audioSeek(sec: number): void;
}

/** The project frame `sec` falls in (a microsecond of tolerance for rounding). */
export function projectFrameOf(sec: number, fps: number): number {
  return Math.floor(sec * fps + 1e-6);
}

export class PlayClock {
  /** The clock between publications; the published playhead is its project frame's start. */
  private clock: number;
  /** The playhead this clock last published (or started from); anything else was moved elsewhere. */
  private expected: number;
  private last: number | null = null;
  private holding = false;

  constructor(
    private readonly host: ClockHost,
    private readonly gate: StallGate,
    private readonly fps: number,
    private readonly duration: number,
  ) {
    gate.reset();
    this.clock = this.expected = this.playhead();
    host.audioPlay(this.clock);
  }

  private playhead(): number {
    return this.host.playheadFrame() / this.fps;
  }

  /** One display frame at `now` (ms); false once playback has ended. */
  tick(now: number): boolean {
    const host = this.host;
    const elapsed = this.last === null ? 0 : now - this.last;
    this.last = now;

    // Moved from elsewhere (a scrub, a key, a ruler click), held or not: the clock goes on from
    // there, and the new point gets its own wait for its picture.
    const ph = this.playhead();
    if (ph !== this.expected) {
      const jump = Math.abs(ph - this.expected);
      this.clock = this.expected = ph;
      this.gate.reset();
      if (!this.holding && jump > SCRUB_TOLERANCE) host.audioSeek(ph);
    }

    const hold = this.gate.hold(elapsed);
    if (hold !== this.holding) {
      this.holding = hold;
      if (hold) host.audioPause();
      else {
        // Sound and picture start together from the clock; the frame just past was held.
        host.audioPlay(this.clock);
        return true;
      }
    }
    if (hold || elapsed <= 0) return true;

    const next = this.clock + elapsed / 1000;
    if (next >= this.duration) {
      host.end(this.duration);
      return false;
    }
    this.clock = next;
    const frame = projectFrameOf(next, this.fps);
    if (frame !== host.playheadFrame()) host.publishFrame(frame);
    this.expected = this.playhead();
    return true;
  }
}
