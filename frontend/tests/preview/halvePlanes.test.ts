import { describe, expect, it } from "vitest";
import { halvePlanes, halvingKeepsDetail } from "../../src/preview/halvePlanes";
import type { YuvPlanes } from "../../src/preview/renderer";

// A frame whose every plane holds sample = f(plane, column, row), rows padded by `pad` bytes.
function frame(format: "I420" | "NV12", width: number, height: number, pad: number, f: (plane: number, x: number, y: number) => number): YuvPlanes {
  const cw = Math.ceil(width / 2);
  const ch = Math.ceil(height / 2);
  const planes = format === "I420" ? [[width, height, 1], [cw, ch, 1], [cw, ch, 1]] : [[width, height, 1], [cw, ch, 2]];
  const layout: YuvPlanes["layout"] = [];
  let size = 0;
  for (const [w, h, c] of planes) {
    layout.push({ offset: size, stride: w! * c! + pad });
    size += (w! * c! + pad) * h!;
  }
  const data = new Uint8Array(size).fill(255);
  planes.forEach(([w, h, c], i) => {
    for (let y = 0; y < h!; y++) for (let x = 0; x < w! * c!; x++) data[layout[i]!.offset + y * layout[i]!.stride + x] = f(i * 10 + (x % c!), Math.floor(x / c!), y);
  });
  return { format, width, height, data, layout, matrix: null, fullRange: false };
}

const sample = (p: YuvPlanes, plane: number, x: number, y: number, channels = 1, c = 0) => p.data[p.layout[plane]!.offset + y * p.layout[plane]!.stride + x * channels + c];

describe("halvePlanes", () => {
  it.each([
    ["I420, even, padded rows", "I420", 8, 4, 3],
    ["I420, odd sizes", "I420", 7, 5, 0],
    ["NV12, padded rows", "NV12", 6, 6, 2],
  ] as const)("averages each 2x2 block of every plane: %s", (_name, format, width, height, pad) => {
    const value = (plane: number, x: number, y: number) => (plane * 7 + x * 13 + y * 29) % 251;
    const half = halvePlanes(frame(format, width, height, pad, value));
    const w = Math.ceil(width / 2);
    const h = Math.ceil(height / 2);
    expect([half.width, half.height]).toEqual([w, h]);
    // The chroma planes are the size the renderer derives from the halved picture.
    const channels = format === "NV12" ? 2 : 1;
    const planes = format === "I420" ? [0, 1, 2] : [0, 1];
    for (const plane of planes) {
      const [pw, ph] = plane === 0 ? [width, height] : [Math.ceil(width / 2), Math.ceil(height / 2)];
      const [hw, hh] = plane === 0 ? [w, h] : [Math.ceil(w / 2), Math.ceil(h / 2)];
      expect(half.layout[plane]!.stride).toBe(hw * (plane === 0 ? 1 : channels));
      for (let y = 0; y < hh; y++) {
        for (let x = 0; x < hw; x++) {
          for (let c = 0; c < (plane === 0 ? 1 : channels); c++) {
            const at = (xx: number, yy: number) => value(plane * 10 + c, Math.min(xx, pw - 1), Math.min(yy, ph - 1));
            const mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) >> 2;
            expect(sample(half, plane, x, y, plane === 0 ? 1 : channels, c)).toBe(mean);
          }
        }
      }
    }
  });

  it("reuses a buffer that is large enough", () => {
    const p = frame("I420", 4, 4, 0, () => 9);
    const buffer = new Uint8Array(64);
    expect(halvePlanes(p, buffer).data).toBe(buffer);
    expect(halvePlanes(p, new Uint8Array(2)).data).not.toBe(buffer);
  });
});

describe("halvingKeepsDetail", () => {
  it.each([
    [960, 540, 1920, 1080, true],
    [961, 540, 1920, 1080, false],
    [384, 216, 960, 540, true],
    [1920, 1080, 1920, 1080, false],
    [0, 0, 1920, 1080, false],
  ])("drawn %ix%i from %ix%i: %s", (dw, dh, sw, sh, keeps) => {
    expect(halvingKeepsDetail(dw, dh, sw, sh)).toBe(keeps);
  });
});
