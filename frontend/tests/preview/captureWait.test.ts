// A capture of the canvas is answered from the first whole picture drawn after it was asked,
// never from a drawing still missing a layer or a caption; one that sees no whole picture in time
// is answered with nothing, once.
import { describe, expect, it, vi } from "vitest";
import { CaptureWaits } from "../../src/preview/captureWait";

function fakeTimers() {
  const due: { run: () => void; at: number; gone: boolean }[] = [];
  let now = 0;
  return {
    timers: {
      set: (run: () => void, ms: number) => {
        const t = { run, at: now + ms, gone: false };
        due.push(t);
        return t;
      },
      clear: (t: unknown) => void ((t as { gone: boolean }).gone = true),
    },
    advance(ms: number) {
      now += ms;
      for (const t of due) {
        if (t.gone || t.at > now) continue;
        t.gone = true;
        t.run();
      }
    },
  };
}

describe("captures wait for a whole picture", () => {
  it("drawings missing a part answer nothing; the first whole one answers every waiting capture", () => {
    const clock = fakeTimers();
    const giveUp = vi.fn();
    const waits = new CaptureWaits(giveUp, 1000, clock.timers);
    expect(waits.drawn(true)).toEqual([]);
    waits.add({ requestId: 1, edge: 480 });
    waits.add({ requestId: 2, edge: 960 });
    expect(waits.edge).toBe(960);
    // The caption on black: the video's frames not in yet.
    expect(waits.drawn(false)).toEqual([]);
    clock.advance(999);
    expect(waits.drawn(false)).toEqual([]);
    expect(waits.drawn(true)).toEqual([
      { requestId: 1, edge: 480 },
      { requestId: 2, edge: 960 },
    ]);
    expect(waits.edge).toBe(0);
    // Answered ones never time out afterwards.
    clock.advance(5000);
    expect(giveUp).not.toHaveBeenCalled();
  });

  it("a capture that sees no whole picture in time is answered with nothing, and a later one waits afresh", () => {
    const clock = fakeTimers();
    const giveUp = vi.fn();
    const waits = new CaptureWaits(giveUp, 1000, clock.timers);
    waits.add({ requestId: 1, edge: 480 });
    clock.advance(600);
    waits.add({ requestId: 2, edge: 480 });
    clock.advance(400);
    expect(giveUp.mock.calls).toEqual([[1]]);
    expect(waits.drawn(true)).toEqual([{ requestId: 2, edge: 480 }]);
    clock.advance(5000);
    expect(giveUp.mock.calls).toEqual([[1]]);
  });
});
