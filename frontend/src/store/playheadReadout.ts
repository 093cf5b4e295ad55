// The playhead as the readouts show it: the timecodes and the monitor's time slider.
//
// While paused they show the playhead exactly. During playback they change at most ten times a
// second: on a machine without a GPU each change of them makes the compositor redraw a wide part
// of the window (the union of the monitor and every changed readout), which costs about as much as
// a preview picture, and a frame count changing thirty times a second cannot be read anyway. The
// monitor's picture and the timeline's playhead line still follow every frame.
import { useEffect, useState } from "react";
import { usePlayback } from "./playback";

export const READOUT_INTERVAL_MS = 100;

/**
 * Calls `show` with the playhead frame whenever the readouts should change: at once on a change
 * while paused or on pausing, otherwise at most once per `READOUT_INTERVAL_MS`, the latest frame
 * last. Returns the function that stops following.
 */
export function followPlayheadReadout(show: (frame: number) => void, now: () => number = () => performance.now()): () => void {
  let shownAt = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const showLatest = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    shownAt = now();
    show(usePlayback.getState().playheadFrame);
  };
  const stop = usePlayback.subscribe((s, prev) => {
    if (s.playheadFrame === prev.playheadFrame && s.playing === prev.playing) return;
    const wait = READOUT_INTERVAL_MS - (now() - shownAt);
    if (!s.playing || wait <= 0) showLatest();
    else if (timer === undefined) timer = setTimeout(showLatest, wait);
  });
  return () => {
    stop();
    if (timer !== undefined) clearTimeout(timer);
  };
}

/** The playhead frame for a readout (see above). */
export function usePlayheadReadout(): number {
  const [frame, setFrame] = useState(() => usePlayback.getState().playheadFrame);
  useEffect(() => {
    setFrame(usePlayback.getState().playheadFrame);
    return followPlayheadReadout(setFrame);
  }, []);
  return frame;
}
