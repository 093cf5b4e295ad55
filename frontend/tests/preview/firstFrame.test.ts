// The monitor's loading hint: it appears only when a wanted picture is late, and goes away on the
// first whole picture of the moment last asked for, not on a partial one or an older moment's.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FirstFrameWatch, HINT_DELAY_MS } from "../../src/preview/firstFrame";

describe("FirstFrameWatch", () => {
  let shown: boolean[];
  let watch: FirstFrameWatch;
  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
    watch = new FirstFrameWatch((s) => shown.push(s));
  });
  afterEach(() => vi.useRealTimers());

  it("shows once the picture is late and hides on the first whole picture of the target", () => {
    watch.want(2);
    vi.advanceTimersByTime(HINT_DELAY_MS - 1);
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual([true]);
    // A picture still missing a layer's frame, and one of an earlier moment, keep it up.
    watch.drawn(2, false);
    watch.drawn(1, true);
    expect(shown).toEqual([true]);
    watch.drawn(2, true);
    expect(shown).toEqual([true, false]);
  });

  it("never shows for a picture that comes in time", () => {
    watch.want(0);
    vi.advanceTimersByTime(HINT_DELAY_MS / 2);
    watch.drawn(0, true);
    vi.advanceTimersByTime(HINT_DELAY_MS * 4);
    expect(shown).toEqual([]);
  });

  it("waits for the latest target of a scrub, and playback clears it", () => {
    watch.want(1);
    vi.advanceTimersByTime(HINT_DELAY_MS / 2);
    watch.want(5);
    watch.drawn(1, true);
    vi.advanceTimersByTime(HINT_DELAY_MS);
    expect(shown).toEqual([true]);
    watch.stop();
    expect(shown).toEqual([true, false]);
    vi.advanceTimersByTime(HINT_DELAY_MS * 4);
    expect(shown).toEqual([true, false]);
  });
});
