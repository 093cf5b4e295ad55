// The playback store's range: what the monitor plays (the live timeline, or the rendered file)
// bounds the playhead, and the bound is applied again whenever the playhead, the end or the mode
// changes. One row per mode × event.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EDIT_STOP_GRACE_MS, timelinePlayhead, usePlayback, type MonitorMode } from "../../src/store/playback";
import { renderedPlayhead, renderedSeekTo } from "../../src/store/transport";

const pb = usePlayback.getState;
const fresh = usePlayback.getState();

interface Given {
  mode: MonitorMode;
  /** The timeline's end in frames (null: none loaded). */
  timeline: number | null;
  /** The rendered file's measured length in frames (null: not yet known). */
  rendered?: number | null;
  playhead: number;
  playing?: boolean;
}

function arrange(g: Given) {
  usePlayback.setState({ ...fresh, playheadFrame: 0, playing: false, editStop: null });
  pb().setTimelineEnd(g.timeline);
  pb().setMonitor(g.mode, g.rendered ?? null);
  pb().setPlayheadFrame(g.playhead);
  if (g.playing) pb().setPlaying(true);
}

beforeEach(() => usePlayback.setState({ ...fresh }));

describe("the playback store's range", () => {
  it("holds the playhead in the range of what the monitor plays, row by row", () => {
    const live = (timeline: number | null, playhead: number, playing = false): Given => ({ mode: "live", timeline, playhead, playing });
    const rendered = (timeline: number | null, renderEnd: number | null, playhead: number, playing = false): Given => ({
      mode: "rendered",
      timeline,
      rendered: renderEnd,
      playhead,
      playing,
    });
    // what, given, event, then [playhead, playing, the range's end]
    const rows: [string, Given, () => unknown, [number, boolean, number | null]][] = [
      // Live: 0 to the timeline's end.
      ["live, a gesture past the end", live(120, 10), () => pb().setPlayheadFrame(400), [120, false, 120]],
      ["live, a gesture before 0 or not a number", live(120, 10), () => pb().setPlayheadFrame(Number.NaN), [0, false, 120]],
      ["live, End", live(120, 10), () => pb().seekEnd(), [120, false, 120]],
      ["live, the clock runs past the end", live(120, 100, true), () => pb().publishFrame(130), [120, true, 120]],
      ["live, a pause's answer past the end", live(120, 100, true), () => (pb().setPlaying(false), pb().landPause(pb().intent, 140)), [120, false, 120]],
      ["live parked at the end, the timeline shrinks", live(120, 120), () => pb().setTimelineEnd(60), [60, false, 60]],
      ["live parked inside, the timeline shrinks past it", live(120, 40), () => pb().setTimelineEnd(60), [40, false, 60]],
      ["live parked at the end, the timeline grows", live(120, 120), () => pb().setTimelineEnd(360), [120, false, 360]],
      ["live parked, the timeline is emptied", live(120, 90), () => pb().setTimelineEnd(0), [0, false, 0]],
      ["live playing, the timeline shrinks under the playhead", live(120, 84, true), () => pb().setTimelineEnd(60), [60, false, 60]],
      ["live playing, the timeline shrinks ahead of the playhead", live(120, 30, true), () => pb().setTimelineEnd(60), [30, true, 60]],
      ["live playing, the timeline grows", live(120, 100, true), () => pb().setTimelineEnd(360), [100, true, 360]],
      ["an empty timeline is a single frame", live(0, 0), () => pb().setPlayheadFrame(20), [0, false, 0]],
      ["an empty timeline, End", live(0, 0), () => pb().seekEnd(), [0, false, 0]],
      ["no timeline loaded yet bounds only at 0", live(null, 0), () => pb().setPlayheadFrame(20), [20, false, null]],
      // Rendered: 0 to the render's measured length, whatever the timeline's.
      ["rendered longer, the video plays past the timeline", rendered(90, 240, 80, true), () => pb().publishFrame(210), [210, true, 240]],
      ["rendered longer, a gesture past the timeline", rendered(90, 240, 0), () => pb().setPlayheadFrame(180), [180, false, 240]],
      ["rendered longer, End", rendered(90, 240, 0), () => pb().seekEnd(), [240, false, 240]],
      ["rendered shorter, End", rendered(240, 90, 0), () => pb().seekEnd(), [90, false, 90]],
      ["rendered shorter, a gesture past the render", rendered(240, 90, 0), () => pb().setPlayheadFrame(200), [90, false, 90]],
      ["rendered on an emptied timeline", rendered(0, 240, 0, true), () => pb().publishFrame(100), [100, true, 240]],
      ["rendered playing, the timeline shrinks", rendered(240, 300, 200, true), () => pb().setTimelineEnd(60), [200, true, 300]],
      ["rendered, not yet measured: the timeline's end", rendered(120, null, 0), () => pb().setPlayheadFrame(200), [120, false, 120]],
      // Mode switches.
      ["rendered at 7 s back to a 3 s live timeline", rendered(90, 240, 210), () => pb().setMonitor("live", 240), [90, false, 90]],
      ["rendered back to live on an emptied timeline", rendered(0, 240, 88), () => pb().setMonitor("live", 240), [0, false, 0]],
      ["live at 8 s into a 3 s render once measured", live(240, 240), () => pb().setMonitor("rendered", 90), [90, false, 90]],
      ["live at 2 s into a longer render", live(90, 60), () => pb().setMonitor("rendered", 240), [60, false, 240]],
      ["rendered playing back to live past the timeline", rendered(90, 240, 200, true), () => pb().setMonitor("live", 240), [90, true, 90]],
    ];
    for (const [what, given, event, want] of rows) {
      arrange(given);
      event();
      const s = pb();
      expect([what, s.playheadFrame, s.playing, s.endFrame]).toEqual([what, ...want]);
    }
  });

  it("reads the playhead as a timeline frame for the timeline's readers, also while a longer render plays", () => {
    arrange({ mode: "rendered", timeline: 90, rendered: 240, playhead: 0, playing: true });
    pb().publishFrame(210.4);
    expect([pb().playheadFrame, timelinePlayhead()]).toEqual([210.4, 90]);
    arrange({ mode: "live", timeline: 120, playhead: 44.6 });
    expect(timelinePlayhead()).toBe(45);
  });
});

describe("a press of play just after an edit stopped playback", () => {
  let now = 10_000;
  beforeEach(() => {
    now = 10_000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
  });
  afterEach(() => vi.restoreAllMocks());

  const stopByEdit = () => {
    arrange({ mode: "live", timeline: 120, playhead: 84, playing: true });
    pb().setTimelineEnd(60);
    expect(pb().playing).toBe(false);
  };

  it("is taken as the pause it was meant as, once, within the grace and with no gesture between", () => {
    // what, what happens between the stop and the press, ms later, taken as the pause
    const rows: [string, () => unknown, number, boolean][] = [
      ["at once", () => undefined, 100, true],
      ["at the grace's end", () => undefined, EDIT_STOP_GRACE_MS, true],
      ["after the grace", () => undefined, EDIT_STOP_GRACE_MS + 1, false],
      ["after a key moved the playhead", () => pb().setPlayheadFrame(10), 100, false],
      ["after another timeline change", () => pb().setTimelineEnd(50), 100, true],
    ];
    for (const [what, between, later, taken] of rows) {
      stopByEdit();
      between();
      expect([what, pb().takeEditStop(now + later)]).toEqual([what, taken]);
      expect([what, "again", pb().takeEditStop(now + later)]).toEqual([what, "again", false]);
    }
  });

  it("does not hold back a press after playback ran into the end", () => {
    arrange({ mode: "live", timeline: 120, playhead: 100, playing: true });
    pb().setPlayheadFrame(120);
    pb().setPlaying(false);
    expect(pb().takeEditStop(now + 10)).toBe(false);
  });
});

describe("a gesture's seek of the rendered video", () => {
  it("moves the video by a frame's step, also from between two frames, shows the last frame at the end, and leaves it where it already is", () => {
    // [video's time (s), playhead (frames), fps, the file's length (s), where the video is sought (null: left as it is)]
    const rows: [number, number, number, number, number | null][] = [
      [8, 239, 30, 8, 239 / 30],
      [0, 1, 30, 8, 1 / 30],
      [6.7074, 200, 30, 8, 200 / 30],
      [6.7074, 202, 30, 8, 202 / 30],
      [1, 25, 24, 8, 25 / 24],
      [0, 240, 30, 8, 239 / 30],
      [0, 421, 30, 14.0333, 420 / 30],
      [8, 240, 30, 8, 239 / 30],
      [239 / 30, 240, 30, 8, null],
      [200 / 30, 200, 30, 8, null],
      [6.7074, 201.22, 30, 8, null],
      [0, 240, 30, Infinity, 8],
    ];
    for (const [video, playhead, fps, length, to] of rows) expect([video, playhead, length, renderedSeekTo(video, playhead, fps, length)]).toEqual([video, playhead, length, to]);
  });

  it("reads the video's time as the playhead a paused seek stood for, and as itself otherwise", () => {
    const end = { sec: 239 / 30, frame: 240 };
    // [video's time (s), paused, the last seek, the playhead published]
    const rows: [number, boolean, typeof end | null, number][] = [
      [239 / 30, true, end, 240],
      [239 / 30, false, end, 239],
      [7, true, end, 210],
      [7, true, null, 210],
    ];
    for (const [video, paused, sought, frame] of rows) expect([video, paused, renderedPlayhead(video, paused, sought, 30)]).toEqual([video, paused, frame]);
  });
});
