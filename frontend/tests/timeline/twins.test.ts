// The panel's TypeScript twins against the case tables the engine's C++ tests also run.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { fadeMul, sampleAnim, upsertKeyframe } from "../../src/lib/timeline/anim";
import { applyTimelineDelta, type TimelineDelta } from "../../src/lib/timeline/delta";
import { gapAt, gapsOn, linkGroupIds } from "../../src/lib/timeline/gaps";
import { snapFrame, snapMoveIn, snapTargets, xToFrame } from "../../src/lib/timeline/geometry";
import type { Animatable, Keyframe, Timeline, Track } from "../../src/lib/timeline/types";

function table<T>(file: string): T {
  return JSON.parse(readFileSync(new URL(`../../../testdata/${file}`, import.meta.url), "utf8")) as T;
}

interface Named {
  name: string;
}

describe("snapping and pixel arithmetic", () => {
  const t = table<{
    snap_frame: (Named & { candidate: number; targets: number[]; fps: number; zoom: number; threshold: number; expect: number })[];
    snap_move_in: (Named & { raw_in: number; len: number; targets: number[]; fps: number; zoom: number; threshold: number; expect: number })[];
    x_to_frame: (Named & { x: number; fps: number; zoom: number; scroll?: number; expect: number })[];
    snap_targets: (Named & { timeline: Timeline; exclude: string[]; playhead: number; expect: number[] })[];
  }>("timeline/snapping.json");
  it.each(t.snap_frame)("snapFrame: $name", (c) => {
    expect(snapFrame(c.candidate, c.targets, c.fps, c.zoom, c.threshold)).toBe(c.expect);
  });
  it.each(t.snap_move_in)("snapMoveIn: $name", (c) => {
    expect(snapMoveIn(c.raw_in, c.len, c.targets, c.fps, c.zoom, c.threshold)).toBe(c.expect);
  });
  it.each(t.x_to_frame)("xToFrame: $name", (c) => {
    expect(xToFrame(c.x, c.fps, c.zoom, c.scroll ?? 0)).toBe(c.expect);
  });
  it.each(t.snap_targets)("snapTargets: $name", (c) => {
    expect(snapTargets(c.timeline, { excludeIds: c.exclude, playheadFrame: c.playhead })).toEqual(c.expect);
  });
});

describe("keyframe sampling", () => {
  const t = table<{ cases: (Named & { value: unknown; time: number; fallback: number; expect: number })[] }>(
    "timeline-twins/sample_anim.json",
  );
  it.each(t.cases)("$name", (c) => {
    expect(sampleAnim(c.value, c.time, c.fallback)).toBeCloseTo(c.expect, 9);
  });
  const fades = table<{ cases: (Named & { time: number; length: number; fade_in: number; fade_out: number; expect: number })[] }>(
    "timeline-twins/fade_mul.json",
  );
  it.each(fades.cases)("fadeMul: $name", (c) => {
    expect(fadeMul(c.time, c.length, c.fade_in, c.fade_out)).toBeCloseTo(c.expect, 9);
  });
  const upserts = table<{ cases: (Named & { value: Animatable | null; time: number; v: number; ease?: string; expect: Keyframe[] })[] }>(
    "timeline-twins/upsert_keyframe.json",
  );
  it.each(upserts.cases)("upsertKeyframe: $name", (c) => {
    expect(upsertKeyframe(c.value ?? undefined, c.time, c.v, c.ease === undefined ? {} : { ease: c.ease })).toEqual(c.expect);
  });
});

describe("gaps and link groups", () => {
  const gaps = table<{
    gaps_on: (Named & { track: Track; expect: { start: number; end: number }[] })[];
    gap_at: (Named & { timeline: Timeline; track_id: string; frame: number; expect: { start: number; end: number; trackId: string } | null })[];
  }>("timeline-twins/gaps.json");
  it.each(gaps.gaps_on)("gapsOn: $name", (c) => {
    expect(gapsOn(c.track)).toEqual(c.expect);
  });
  it.each(gaps.gap_at)("gapAt: $name", (c) => {
    expect(gapAt(c.timeline, c.track_id, c.frame)).toEqual(c.expect);
  });
  const links = table<{ cases: (Named & { timeline: Timeline; clip_id: string; expect: string[] })[] }>("timeline-twins/link_groups.json");
  it.each(links.cases)("linkGroupIds: $name", (c) => {
    expect(linkGroupIds(c.timeline, c.clip_id)).toEqual(c.expect);
  });
});

describe("published-timeline deltas", () => {
  const t = table<{ cases: (Named & { before: Timeline; after: Timeline; delta: TimelineDelta })[] }>("timeline-twins/timeline_delta.json");
  it.each(t.cases)("$name", (c) => {
    const applied = applyTimelineDelta(c.before, c.delta);
    expect(applied).toEqual(c.after);
    // A clip unchanged on its track is the very object the page held, so its box skips rendering.
    for (const track of applied.tracks) {
      const old = c.before.tracks.find((t) => t.id === track.id);
      for (const clip of track.clips) {
        const same = old?.clips.find((o) => o.id !== undefined && o.id === clip.id && JSON.stringify(o) === JSON.stringify(clip));
        if (same) expect(clip).toBe(same);
      }
    }
  });

  it("refuses a delta that names clips the page does not hold", () => {
    expect(() => applyTimelineDelta({ tracks: [{ id: "v1", clips: [] }] }, { keys: {}, drop: [], tracks: [{ track: { id: "v1" }, from: 0, clips: [[0, 2]] }] })).toThrow();
    expect(() => applyTimelineDelta({ tracks: [] }, { keys: {}, drop: [], tracks: [3] })).toThrow();
  });
});
