// Direct manipulation on the program picture: the geometry of boxes, handles and drags, and the
// property patch one gesture writes.
import { describe, expect, it } from "vitest";
import {
  angleFromCentre,
  boxShrinkFactor,
  canvasRectInView,
  croppedFractions,
  handleOrigin,
  handlePositions,
  hitTest,
  movedBox,
  pictureBoxOf,
  resizedBox,
  snapDegrees,
} from "../../src/preview/stageGeometry";
import { stagePatch } from "../../src/preview/stageEdit";
import { grabbableAt } from "../../src/components/preview/StageOverlay";
import type { Clip, Timeline } from "../../src/lib/timeline/types";

const full = { cx: 0.5, cy: 0.5, w: 1, h: 1, rotate: 0 };

describe("stage geometry", () => {
  it("letterboxes the canvas in the view and gives nothing for empty sizes", () => {
    expect(canvasRectInView(1000, 1000, 1080, 1920)).toEqual({ x: 218.75, y: 0, w: 562.5, h: 1000 });
    expect(canvasRectInView(0, 100, 1080, 1920)).toEqual({ x: 0, y: 0, w: 0, h: 0 });
  });

  it("narrows the box to the picture after fit, so handles sit on the picture", () => {
    const clip = { transform: { position: { x: 0.5, y: 0.5 }, scale: 1 } };
    const { shrink, pic } = pictureBoxOf(clip, 0, 1080, 1920, { w: 726, h: 612 });
    expect(shrink.sw).toBeCloseTo(1);
    expect(shrink.sh).toBeCloseTo(0.474, 3);
    expect(pic.h).toBeCloseTo(0.474, 3);
    // Unknown size and cover both leave the box whole.
    expect(pictureBoxOf(clip, 0, 1080, 1920, null).shrink).toEqual({ sw: 1, sh: 1 });
    expect(pictureBoxOf({ ...clip, fit: "cover" }, 0, 1080, 1920, { w: 726, h: 612 }).shrink).toEqual({ sw: 1, sh: 1 });
  });

  it("snaps a move flush to an edge, and a centre snap wins with its guide", () => {
    const small = { cx: 0.3, cy: 0.3, w: 0.2, h: 0.2, rotate: 0 };
    const edge = movedBox(small, -0.195, 0, 0.01);
    expect(edge.cx).toBeCloseTo(0.1);
    expect(edge.guideX).toBe(false);
    const wide = { cx: 0.3, cy: 0.3, w: 0.995, h: 0.2, rotate: 0 };
    const centred = movedBox(wide, 0.196, 0, 0.01);
    expect(centred.cx).toBe(0.5);
    expect(centred.guideX).toBe(true);
    expect(centred.guideY).toBe(false);
  });

  it("resizes about the opposite corner, stopping at the minimum and keeping a locked aspect", () => {
    const past = resizedBox(full, "br", -2, -2);
    expect(past.w).toBeCloseTo(0.05);
    expect(past.h).toBeCloseTo(0.05);
    expect(past.cx - past.w / 2).toBeCloseTo(0); // the top-left corner held
    const locked = resizedBox({ cx: 0.5, cy: 0.5, w: 0.4, h: 0.2, rotate: 0.3 }, "tl", -0.2, 0, { aspect: 2 });
    expect(locked.w / locked.h).toBeCloseTo(2);
    expect(locked.cx + locked.w / 2).toBeCloseTo(0.7);
    expect(locked.cy + locked.h / 2).toBeCloseTo(0.6);
    expect(locked.rotate).toBe(0.3);
  });

  it.each([
    [{ right: 0.45 }, "left", 0.7, { left: 0.54, right: 0.45, top: 0, bottom: 0 }],
    [{ right: 0.2 }, "right", -0.1, { left: 0, right: 0.3, top: 0, bottom: 0 }],
    [{ top: 0.98 }, "bottom", -0.5, { left: 0, right: 0, top: 0.98, bottom: 0.01 }],
    [null, "top", -0.3, { left: 0, right: 0, top: 0, bottom: 0 }],
  ] as const)("crops %j on %s by %d", (crop, edge, delta, want) => {
    const got = croppedFractions(crop, edge, delta);
    for (const k of ["left", "right", "top", "bottom"] as const) expect(got[k]).toBeCloseTo(want[k], 9);
    expect(got.left + got.right).toBeLessThan(1);
    expect(got.top + got.bottom).toBeLessThan(1);
  });

  it("measures angles clockwise from up and snaps near multiples only", () => {
    expect(angleFromCentre({ x: 0, y: 0 }, { x: 0, y: 10 })).toBe(180);
    expect(angleFromCentre({ x: 0, y: 0 }, { x: -10, y: 0 })).toBe(-90);
    expect(snapDegrees(47, 15, 4)).toBe(45);
    expect(snapDegrees(50, 15, 4)).toBe(50);
    expect(snapDegrees(47, 0, 4)).toBe(47);
  });

  it("keeps handles inside the stage and picks the topmost hit, first on equal z", () => {
    const bounds = { x: 0, y: 0, w: 100, h: 100 };
    const corners = handlePositions({ x: -20, y: 10, w: 60, h: 200 }, bounds);
    expect(corners.tl).toEqual({ x: 0, y: 10 });
    expect(corners.br).toEqual({ x: 40, y: 100 });
    expect(handleOrigin({ x: 100, y: 0 }, bounds, 10)).toEqual({ x: 90, y: 0 });
    expect(handleOrigin({ x: 3, y: 3 }, { x: 0, y: 0, w: 6, h: 6 }, 10)).toEqual({ x: -2, y: -2 });
    const r = { x: 0, y: 0, w: 10, h: 10 };
    expect(hitTest([{ id: "a", z: 1, rect: r }, { id: "b", z: 1, rect: r }], { x: 10, y: 10 })?.id).toBe("a");
    expect(hitTest([{ id: "a", z: 1, rect: r }, { id: "b", z: 2, rect: r }], { x: 5, y: 5 })?.id).toBe("b");
    expect(hitTest([{ id: "a", z: 1, rect: r }], { x: 11, y: 5 })).toBeNull();
  });

  it("stops a resize at six times the source's size", () => {
    // A 1280-wide still in a box 9000 canvas pixels wide: 7.03x, so shrink to 6x.
    expect(boxShrinkFactor({ w: 9000, h: 5062.5 }, { w: 1280, h: 720 }, "contain")).toBeCloseTo(6 / (9000 / 1280));
    expect(boxShrinkFactor({ w: 1920, h: 1080 }, { w: 1280, h: 720 }, "contain")).toBe(1);
    expect(boxShrinkFactor({ w: 9000, h: 9000 }, null, "contain")).toBe(1);
  });
});

describe("stage writes", () => {
  const box = { cx: 0.25, cy: 0.75, w: 0.5, h: 0.4, rotate: 0 };

  it("adds a key to an animated position and keeps the other keys and transform members", () => {
    const clip: Clip = {
      id: "c",
      transform: { position: { x: [{ t: 0, v: 0.1 }, { t: 30, v: 0.9 }], y: 0.5 }, scale: 1, anchor: "centre" },
    };
    const patch = stagePatch(clip, 15, { kind: "move", box });
    expect(patch).toEqual({
      transform: {
        position: { x: [{ t: 0, v: 0.1 }, { t: 15, v: 0.25 }, { t: 30, v: 0.9 }], y: 0.75 },
        scale: 1,
        anchor: "centre",
      },
    });
  });

  it("writes both scale axes from the stored scale, keeping a keyed scale animated", () => {
    const plain = stagePatch({ id: "c", transform: { scale: 1 } }, 4, { kind: "scale", box });
    expect(plain.transform).toMatchObject({ position: { x: 0.25, y: 0.75 }, scale: 1, scale_x: 0.5, scale_y: 0.4 });
    const keyed = stagePatch({ id: "c", transform: { scale: [{ t: 0, v: 1 }] } }, 4, { kind: "scale", box });
    expect((keyed.transform as Record<string, unknown>).scale_x).toEqual([{ t: 0, v: 1 }, { t: 4, v: 0.5 }]);
  });

  it("writes rotation and crop", () => {
    expect(stagePatch({ id: "c", rotate: 10 }, 0, { kind: "rotate", degrees: 45 })).toEqual({ rotate: 45 });
    expect(stagePatch({ id: "c" }, 0, { kind: "crop", crop: { left: 0.1, right: 0, top: 0, bottom: 0 } })).toEqual({
      crop: { left: 0.1, right: 0, top: 0, bottom: 0 },
    });
  });

  it("offers only image and video clips of picture tracks under the playhead", () => {
    const tl: Timeline = {
      tracks: [
        { id: "t", kind: "text", clips: [{ id: "cap", kind: "text", timeline_in: 0, timeline_out: 30 }] },
        { id: "a", kind: "audio", clips: [{ id: "mus", media_ref: "a.mp3", timeline_in: 0, timeline_out: 30 }] },
        {
          id: "v",
          kind: "video",
          z: 2,
          clips: [
            { id: "still", media_ref: "x.png", timeline_in: 0, timeline_out: 10 },
            { id: "later", kind: "video", media_ref: "y.mp4", timeline_in: 10, timeline_out: 30 },
            { id: "sticker", kind: "text", timeline_in: 0, timeline_out: 30 },
          ],
        },
      ],
    };
    expect(grabbableAt(tl, 9).map((g) => [g.id, g.z, g.rel])).toEqual([["still", 2, 9]]);
    expect(grabbableAt(tl, 10).map((g) => g.id)).toEqual(["later"]);
  });
});
