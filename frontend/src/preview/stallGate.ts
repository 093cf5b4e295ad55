// Holds the playback clock while the picture is behind: a visible video layer with no decoded
// frame makes the worker report a stall, and the clock waits for it, but never longer than
// MAX_STALL_MS per stall, after which it runs on and the preview shows whatever frame it has.
export const MAX_STALL_MS = 2000;

export class StallGate {
  private starved = false;
  private waitedMs = 0;

  constructor(private readonly maxMs = MAX_STALL_MS) {}

  setStarved(starved: boolean) {
    if (starved === this.starved) return;
    this.starved = starved;
    this.waitedMs = 0;
  }

  /** Call once per animation frame: whether the clock holds for this frame. */
  hold(elapsedMs: number): boolean {
    if (!this.starved || this.waitedMs >= this.maxMs) return false;
    this.waitedMs += Math.max(0, elapsedMs);
    return true;
  }

  /** A fresh budget; the starved state stays, as the worker reports only edges. */
  reset() {
    this.waitedMs = 0;
  }
}
