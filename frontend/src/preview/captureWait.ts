// Captures of the canvas (the project thumbnail) wait for a whole picture: every layer drawn from
// its own frame for the moment shown and every caption in. A capture taken at once could read a
// canvas still decoding, or idle under the window's still, and keep the caption on black in place
// of a good picture. A capture that sees no whole picture in time is answered with nothing, and
// nothing is written.

export interface CaptureAsked {
  requestId: number;
  /** The JPEG's longest edge. */
  edge: number;
}

interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(timer: unknown): void;
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

export class CaptureWaits {
  private readonly waiting = new Map<number, { edge: number; timer: unknown }>();

  constructor(
    private readonly giveUp: (requestId: number) => void,
    private readonly waitMs: number,
    private readonly timers: Timers = realTimers,
  ) {}

  add(asked: CaptureAsked): void {
    const timer = this.timers.set(() => {
      this.waiting.delete(asked.requestId);
      this.giveUp(asked.requestId);
    }, this.waitMs);
    this.waiting.set(asked.requestId, { edge: asked.edge, timer });
  }

  /** The largest edge a waiting capture asked for: the drawing is made at least that large. */
  get edge(): number {
    let edge = 0;
    for (const w of this.waiting.values()) edge = Math.max(edge, w.edge);
    return edge;
  }

  /** After each drawing on the canvas: a whole one answers every waiting capture, read from it. */
  drawn(whole: boolean): CaptureAsked[] {
    if (!whole) return [];
    const answered = [...this.waiting].map(([requestId, w]) => {
      this.timers.clear(w.timer);
      return { requestId, edge: w.edge };
    });
    this.waiting.clear();
    return answered;
  }
}
