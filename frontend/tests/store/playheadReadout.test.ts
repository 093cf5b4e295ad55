import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePlayback } from "../../src/store/playback";
import { READOUT_INTERVAL_MS, followPlayheadReadout } from "../../src/store/playheadReadout";

describe("playhead readout", () => {
  let clock = 0;
  let shown: number[] = [];
  let stop: () => void = () => undefined;
  const advance = (ms: number) => {
    clock += ms;
    vi.advanceTimersByTime(ms);
  };

  beforeEach(() => {
    vi.useFakeTimers();
    clock = 0;
    shown = [];
    usePlayback.setState({ playheadFrame: 0, playing: false });
    stop = followPlayheadReadout((f) => shown.push(f), () => clock);
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  it("shows every move at once while paused", () => {
    usePlayback.getState().setPlayheadFrame(10);
    usePlayback.getState().setPlayheadFrame(11);
    expect(shown).toEqual([10, 11]);
  });

  it("changes at most once per interval during playback, ends on the latest frame, and is exact on pause", () => {
    usePlayback.getState().setPlaying(true);
    expect(shown).toEqual([0]);
    // Thirty frames a second for half a second: one readout per interval, not one per frame.
    for (let f = 1; f <= 15; f++) {
      advance(1000 / 30);
      usePlayback.getState().setPlayheadFrame(f);
    }
    expect(shown.length).toBeLessThanOrEqual(Math.ceil(500 / READOUT_INTERVAL_MS) + 1);
    advance(READOUT_INTERVAL_MS);
    expect(shown.at(-1)).toBe(15);
    usePlayback.getState().setPlayheadFrame(16);
    usePlayback.getState().setPlaying(false);
    expect(shown.at(-1)).toBe(16);
    const count = shown.length;
    advance(READOUT_INTERVAL_MS * 2);
    expect(shown.length).toBe(count);
  });
});
