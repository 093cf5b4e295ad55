// The panel's pure arithmetic: the zoom navigator, the volume band's axis, fade and trim rails,
// and the restack of track rows.
import { describe, expect, it } from "vitest";
import { thumbnailText } from "../../src/components/ClipThumbnail";
import { keyFrameOnTimeline, reorderZ } from "../../src/lib/timeline/geometry";
import { bandFrac, bandGain, clampFadeFrames, maxSpanFrames } from "../../src/lib/timeline/volumeBand";
import { zoomPan, zoomResize, zoomThumb } from "../../src/lib/timeline/zoombar";

describe("a keyframe's seek", () => {
  it("lands on the clip's own frames, also for a key left past its end", () => {
    const clip = { timeline_in: 60, timeline_out: 120 };
    // key (clip-relative), timeline frame
    const rows: [number, number][] = [
      [0, 60],
      [30, 90],
      [59, 119],
      [60, 119], // at the out point: the clip's last picture, not the next clip's first
      [90, 119],
      [-4, 60],
      [Number.NaN, 60],
    ];
    for (const [key, frame] of rows) expect([key, keyFrameOnTimeline(clip, key)]).toEqual([key, frame]);
    expect(keyFrameOnTimeline({ timeline_in: 10, timeline_out: 10 }, 5)).toBe(10);
  });
});

describe("zoom navigator", () => {
  it("spans the whole bar when the timeline is shorter than the viewport", () => {
    expect(zoomThumb({ scrollLeft: 0, clientWidth: 800, zoom: 40, totalSec: 0 })).toEqual({ left: 0, width: 1 });
  });

  it("places the thumb for a scrolled window and pans back from a fraction", () => {
    // 100 s timeline, 20 s visible from 50 s.
    const v = { scrollLeft: 2000, clientWidth: 800, zoom: 40, totalSec: 100 };
    expect(zoomThumb(v)).toEqual({ left: 0.5, width: 0.2 });
    expect(zoomPan(v, 0.25)).toBe(1000);
    expect(zoomPan(v, -3)).toBe(0);
  });

  it("keeps the other edge's time when a grip is dragged", () => {
    const v = { scrollLeft: 2000, clientWidth: 800, zoom: 40, totalSec: 100 };
    // Right edge from 70 s to 90 s: 40 s visible from 50 s.
    const r = zoomResize(v, "r", 0.9, 4, 400);
    expect(r.zoom).toBeCloseTo(20);
    expect(r.scrollLeft).toBeCloseTo(1000);
    // Left grip past the right one: 50 ms visible would need 16000 px/s, so the zoom stops at 400
    // and the right edge (70 s) stays anchored.
    const l = zoomResize(v, "l", 0.95, 4, 400);
    expect(l.zoom).toBe(400);
    expect(l.scrollLeft / 400 + 800 / 400).toBeCloseTo(70);
  });
});

describe("volume band axis", () => {
  it.each([
    [1, 0.5],
    [2, 0],
    [3, 0],
    [0, 1],
    [-1, 1],
    [Number.NaN, 0.5],
  ])("gain %s sits at %s from the top", (gain, frac) => expect(bandFrac(gain)).toBe(frac));

  it("reads gains back from fractions, clamped", () => {
    expect(bandGain(0.25)).toBe(1.5);
    expect(bandGain(-1)).toBe(2);
    expect(bandGain(2)).toBe(0);
    expect(bandGain(Number.NaN)).toBe(2);
  });
});

describe("fade and trim rails", () => {
  it("keeps a fade whole and within its clip", () => {
    expect(clampFadeFrames(140.4, 60)).toBe(60);
    expect(clampFadeFrames(-5, 60)).toBe(0);
    expect(clampFadeFrames(12.6, 60)).toBe(13);
  });

  it("bounds a trim by the footage left after the window's start", () => {
    expect(maxSpanFrames(300, 90, 2)).toBe(105);
    expect(maxSpanFrames(300, 400, 1)).toBe(1);
    expect(maxSpanFrames(null, 0, 1)).toBeNull();
    expect(maxSpanFrames(0, 0, 1)).toBeNull();
  });
});

describe("restack", () => {
  const group = [
    { id: "v3", z: 2 },
    { id: "v2", z: 1 },
    { id: "v1", z: 0 },
  ];

  it("moves the lowest row to the top reusing the group's z values, answering only changes", () => {
    expect(reorderZ(group, "v1", 0)).toEqual([
      { id: "v1", z: 2 },
      { id: "v3", z: 1 },
      { id: "v2", z: 0 },
    ]);
    expect(reorderZ(group, "v2", 2)).toEqual([
      { id: "v1", z: 1 },
      { id: "v2", z: 0 },
    ]);
  });

  it("changes nothing for the same slot or an unknown track", () => {
    expect(reorderZ(group, "v2", 1)).toEqual([]);
    expect(reorderZ(group, "v9", 0)).toEqual([]);
  });

  it("keeps a sparse scale instead of renumbering", () => {
    expect(reorderZ([{ id: "a", z: 10 }, { id: "b", z: 5 }], "b", 0)).toEqual([
      { id: "b", z: 10 },
      { id: "a", z: 5 },
    ]);
  });
});

describe("thumbnail text", () => {
  it.each([
    [{ text: "Title" }, "Title"],
    [{ text: "  ", content: [{ text: "Hello" }, "big", { text: "world" }] }, "Hello big world"],
    [{ content: "Plain" }, "Plain"],
    [{}, ""],
  ])("%j shows %j", (clip, shown) => expect(thumbnailText(clip)).toBe(shown));
});
