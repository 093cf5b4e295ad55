// Choosing how a layer is drawn (the cheapest program that shows it, blending only where something
// shows through) and converting decoded planes with the matrix the export will be read back with.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { exportMatrix, videoColourSpace } from "../../src/preview/colour";
import { NEUTRAL_FX, NEUTRAL_GRADE } from "../../src/preview/look";
import { isOpaqueLayer, programFor, yuvMatrix } from "../../src/preview/renderer";
import type { Layer } from "../../src/preview/scene";

const box = { x: 0, y: 0, w: 1920, h: 1080 };
function layer(over: Partial<Layer> = {}): Layer {
  return {
    source: "a.mp4",
    kind: "video",
    z: 0,
    opacity: 1,
    dst: box,
    src: { x: 0, y: 0, w: 1, h: 1 },
    rotate: 0,
    clipBox: box,
    grade: NEUTRAL_GRADE,
    fx: NEUTRAL_FX,
    curve: null,
    blend: "normal",
    ...over,
  };
}
const keyed = { ...NEUTRAL_FX, c: [0, 0, 0.3, 0.1] as [number, number, number, number], key: [0, 1, 0] as [number, number, number] };
const graded = { ...NEUTRAL_GRADE, exposure: 0.5 };

describe("layer drawing", () => {
  it.each([
    { what: "a plain decoded video in planes", l: layer(), picture: "I420", program: "plain-I420", opaque: true },
    { what: "a plain video as interleaved planes", l: layer(), picture: "NV12", program: "plain-NV12", opaque: true },
    { what: "a plain still", l: layer({ kind: "image" }), picture: "rgb", program: "plain-rgb", opaque: false },
    { what: "a solid", l: layer({ solid: [1, 0, 0] }), picture: "rgb", program: "solid", opaque: true },
    { what: "a half-transparent video", l: layer({ opacity: 0.85 }), picture: "I420", program: "plain-I420", opaque: false },
    { what: "a video blended by multiply", l: layer({ blend: "multiply" }), picture: "I420", program: "plain-I420", opaque: false },
    { what: "a keyed video", l: layer({ fx: keyed }), picture: "I420", program: "key", opaque: false },
    { what: "a graded video", l: layer({ grade: graded }), picture: "I420", program: "full", opaque: false },
    { what: "a graded and keyed video", l: layer({ grade: graded, fx: keyed }), picture: "I420", program: "full", opaque: false },
    { what: "a video under a whip's soft edge", l: layer({ transition: { kind: "whip", p: 0.5 } }), picture: "I420", program: "plain-I420", opaque: false },
    { what: "a video under a hard wipe", l: layer({ transition: { kind: "wipe-l", p: 0.5 } }), picture: "I420", program: "plain-I420", opaque: true },
  ] as const)("$what", ({ l, picture, program, opaque }) => {
    expect(programFor(l, picture)).toBe(program);
    expect(isOpaqueLayer(l)).toBe(opaque);
  });
});

/** Limited-range 8-bit YUV to 0..255 RGB through the renderer's matrix. */
function toRgb(y: number, u: number, v: number, matrix: string | null): number[] {
  const m = yuvMatrix(matrix, false);
  const Y = ((y / 255 - 16 / 255) * 255) / 219;
  const [cu, cv] = [u / 255 - 0.5, v / 255 - 0.5];
  return [0, 1, 2].map((r) => Math.round(255 * Math.min(1, Math.max(0, m[r]! * Y + m[3 + r]! * cu + m[6 + r]! * cv))));
}

describe("colour conversion", () => {
  // The export's own rule reads the same cases.
  const hdRule = JSON.parse(readFileSync(new URL("../../../testdata/colour/hd_rule.json", import.meta.url), "utf8")) as {
    cases: { width: number; height: number; hd: boolean }[];
  };
  it.each(hdRule.cases)("a $width x $height delivery is converted as the export tags it", ({ width, height, hd }) => {
    expect(exportMatrix(width, height)).toBe(hd ? "bt709" : "smpte170m");
  });

  it("converts with the matrix each standard codes with", () => {
    // Pure red as each standard codes it comes back as pure red with its own matrix only.
    const off = (rgb: number[]) => Math.max(...rgb.map((c, i) => Math.abs(c - [255, 0, 0][i]!)));
    expect(off(toRgb(63, 102, 240, "bt709"))).toBeLessThanOrEqual(2);
    expect(off(toRgb(81, 90, 240, "smpte170m"))).toBeLessThanOrEqual(2);
    expect(off(toRgb(81, 90, 240, "bt709"))).toBeGreaterThan(12);
    expect(off(toRgb(74, 97, 240, "bt2020-ncl"))).toBeLessThanOrEqual(2);
  });

  const HD = { w: 1280, h: 720 };
  const SD = { w: 640, h: 360 };
  it.each([
    { what: "a file in the canvas's matrix", colour: { matrix: "bt709", fullRange: false }, source: HD, canvas: HD, matrix: "bt709", full: false },
    { what: "a BT.601 file on an HD canvas", colour: { matrix: "bt601", fullRange: false }, source: HD, canvas: HD, matrix: "smpte170m", full: false },
    { what: "a full-range BT.709 file on an SD canvas", colour: { matrix: "bt709", fullRange: true }, source: SD, canvas: SD, matrix: "bt709", full: true },
    { what: "a BT.2020 file", colour: { matrix: "bt2020", fullRange: false }, source: HD, canvas: HD, matrix: "bt2020-ncl", full: false },
    { what: "an unknown SD file on an HD canvas", colour: undefined, source: SD, canvas: HD, matrix: "smpte170m", full: false },
    { what: "an unknown HD file on an SD canvas", colour: undefined, source: HD, canvas: SD, matrix: "bt709", full: false },
  ])("$what is read in its own matrix, with the canvas's primaries", ({ colour, source, canvas, matrix, full }) => {
    const want = exportMatrix(canvas.w, canvas.h);
    expect(videoColourSpace(colour, source, canvas)).toEqual({ primaries: want, transfer: want, matrix, fullRange: full });
  });
});
