// Whether the monitor should say its picture is still loading: from a newly shown plan or a paused
// move of the playhead until the worker draws a picture of that moment with every layer in it.
// The hint waits a moment before it shows, so a quick seek or a scrub does not flicker it, and
// playback never shows it (the clock holds for a late frame by itself).

/** How long a picture may take before the hint appears. */
export const HINT_DELAY_MS = 300;

export class FirstFrameWatch {
  private target: number | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private shown = false;

  constructor(
    private readonly onChange: (shown: boolean) => void,
    private readonly delayMs = HINT_DELAY_MS,
  ) {}

  /** A picture of `time` was asked for (a new plan or a paused seek). */
  want(time: number) {
    this.target = time;
    if (this.timer === null && !this.shown) this.timer = setTimeout(() => this.show(), this.delayMs);
  }

  /** The worker drew `time`; `complete` when no layer was still waiting for its picture. */
  drawn(time: number, complete: boolean) {
    if (this.target === null || !complete || time !== this.target) return;
    this.stop();
  }

  /** Playback started, or the monitor went away: nothing is awaited any more. */
  stop() {
    this.target = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.set(false);
  }

  private show() {
    this.timer = null;
    if (this.target !== null) this.set(true);
  }

  private set(shown: boolean) {
    if (shown === this.shown) return;
    this.shown = shown;
    this.onChange(shown);
  }
}
