// The program monitor's choice of what to show and when to keep the project thumbnail.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { armThumbnail, THUMBNAIL_DELAY_MS, thumbnailDue } from "../../../src/components/preview/PreviewCanvas";
import { renderedFileOf, timelineHasTracks } from "../../../src/components/preview/ProgramMonitorView";
import { sourceDuration } from "../../../src/components/preview/SourceMonitorView";
import { pictureMoment, type RenderPlan } from "../../../src/preview/plan";

const plan = (clips: number): RenderPlan => ({
  canvas: { w: 1080, h: 1920, fps: 30 },
  durationSec: clips,
  clips: Array.from({ length: clips }, () => ({}) as RenderPlan["clips"][number]),
});
const timeline = (tracks: number) => ({ tracks: Array.from({ length: tracks }, (_, i) => ({ id: `V${i}`, clips: [] })) }) as never;

describe("the picture at the playhead", () => {
  it("is the last frame's at and past the timeline's end, the moment itself before it", () => {
    // playhead (s), duration (s), fps, the moment drawn
    const rows: [number, number, number, number][] = [
      [0, 4, 30, 0],
      [3.9, 4, 30, 3.9],
      [4, 4, 30, 119 / 30],
      [6, 4, 30, 119 / 30],
      [2, 2, 25, 49 / 25],
      [0, 0, 30, 0], // nothing on the timeline: nothing to hold
      [1, 0, 30, 1],
    ];
    for (const [sec, duration, fps, at] of rows) expect([sec, duration, pictureMoment(sec, duration, fps)]).toEqual([sec, duration, at]);
  });
});

describe("the source monitor's length", () => {
  it("comes from the file, else the probe, else what can be sought, and never falls short of what was reached", () => {
    const none = { element: Number.NaN, probed: null, seekable: null, reached: 0 };
    const rows: [string, Parameters<typeof sourceDuration>[0], number | null][] = [
      ["a file that stores its length", { ...none, element: 90, probed: 90 }, 90],
      ["no stored length: the probe", { ...none, element: Number.POSITIVE_INFINITY, probed: 90 }, 90],
      ["no stored length, no probe: the seekable end", { ...none, element: Number.POSITIVE_INFINITY, seekable: 42 }, 42],
      ["nothing known yet", { ...none, element: Number.POSITIVE_INFINITY }, null],
      ["nothing known, 3 s played", { ...none, element: Number.POSITIVE_INFINITY, reached: 3 }, 3],
      ["an estimate short of the file, played past it", { ...none, element: 85, reached: 89.5 }, 89.5],
    ];
    for (const [what, lengths, want] of rows) expect([what, sourceDuration(lengths)]).toEqual([what, want]);
  });
});

describe("the monitor's timeline", () => {
  it.each([
    ["an emptied project: tracks, no clips", timeline(2), plan(0), true],
    ["a project with clips", timeline(1), plan(3), true],
    ["no tracks at all", timeline(0), plan(0), false],
    ["no timeline, no plan", null, null, false],
    ["the editor's copy not there yet, a plan with clips", null, plan(1), true],
    ["the editor's copy not there yet, an empty plan", null, plan(0), false],
  ])("%s", (_, t, p, shown) => {
    expect(timelineHasTracks(t, p)).toBe(shown);
  });
});

describe("the project thumbnail", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const bytes = new Uint8Array([0xff, 0xd8, 0xff]);

  it("is written once, after the last of quick edits, for an emptied project too", async () => {
    const capture = vi.fn(async () => bytes);
    const save = vi.fn(async () => true);
    // Each edit disarms the timer of the one before, as the component's effect does.
    let disarm = armThumbnail(timelineHasTracks(timeline(1), plan(2)), capture, save);
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(THUMBNAIL_DELAY_MS / 2);
      disarm();
      disarm = armThumbnail(timelineHasTracks(timeline(1), plan(0)), capture, save);
    }
    await vi.advanceTimersByTimeAsync(THUMBNAIL_DELAY_MS - 1);
    expect(capture).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(capture).toHaveBeenCalledTimes(1);
    expect(save).toHaveBeenCalledExactlyOnceWith(bytes);
    disarm();
  });

  it("is never written without tracks, and a failed capture or save is ignored", async () => {
    const save = vi.fn(async () => true);
    armThumbnail(timelineHasTracks(timeline(0), plan(0)), async () => bytes, save);
    await vi.advanceTimersByTimeAsync(THUMBNAIL_DELAY_MS * 3);
    expect(save).not.toHaveBeenCalled();

    armThumbnail(true, async () => null, save);
    armThumbnail(true, () => Promise.reject(new Error("worker gone")), save);
    const failing = vi.fn(() => Promise.reject(new Error("disk full")));
    armThumbnail(true, async () => bytes, failing);
    await vi.advanceTimersByTimeAsync(THUMBNAIL_DELAY_MS);
    expect(save).not.toHaveBeenCalled();
    expect(failing).toHaveBeenCalledTimes(1);
  });
});

describe("when the thumbnail is taken", () => {
  const p = plan(2);
  it.each([
    ["paused, a plan not taken yet", { playing: false, taken: null }, true],
    ["playing: an edit while playing waits for the pause", { playing: true, taken: null }, false],
    ["paused after playing, the plan edited meanwhile", { playing: false, taken: plan(2) }, true],
    ["paused after playing, nothing edited", { playing: false, taken: p }, false],
  ])("%s", (_, s, due) => {
    expect(thumbnailDue({ projectId: "p", plan: p, hasTracks: true, ...s })).toBe(due);
  });
});

describe("the rendered file", () => {
  it.each([
    ["the chat session's", { final_mp4: "renders/a.mp4" }, { id: "p" }, "renders/a.mp4"],
    ["the session's before the summary's", { final_mp4: "renders/a.mp4" }, { final_mp4: "renders/b.mp4" }, "renders/a.mp4"],
    ["the project summary's when the session names none", { final_mp4: "" }, { final_mp4: "renders/b.mp4" }, "renders/b.mp4"],
    ["the summary's without a session", null, { final_mp4: "renders/b.mp4" }, "renders/b.mp4"],
    ["none: not text", { final_mp4: 3 }, { final_mp4: null }, null],
    ["none at all", null, null, null],
  ])("%s", (_, session, summary, file) => {
    expect(renderedFileOf(session, summary)).toBe(file);
  });
});
