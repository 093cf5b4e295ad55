// The window's surface over the monitor box: whole page pixels covering every device pixel the
// page paints as the box, and no whole page pixel beyond it.
import { describe, expect, it } from "vitest";
import { seeded } from "../../../e2e/lib/seeded.mjs";
import { coverBox } from "../../../src/components/preview/PreviewCanvas";


/** A layout coordinate: whole, a 1/64 step, any fraction, or a whole one with float noise. */
function coordinate(rand: () => number, span: number): number {
  const whole = Math.floor(rand() * span);
  switch (Math.floor(rand() * 4)) {
    case 0:
      return whole;
    case 1:
      return whole + Math.floor(rand() * 64) / 64;
    case 2:
      return whole + rand();
    default:
      return whole + (rand() - 0.5) * 1e-5;
  }
}

/** The device pixels [first, end) a side from `a` to `b` page pixels touches by more than noise. */
function touched(a: number, b: number, scale: number): [number, number] {
  const noise = 1e-3;
  return [Math.floor((a + noise) * scale), Math.ceil((b - noise) * scale)];
}

describe("coverBox", () => {
  it("covers every device pixel of the box, on whole page pixels, at most a pixel beyond each side", () => {
    const rand = seeded(0x5eed);
    // Plain comparisons, with the failing boxes gathered: thousands of matcher calls cost seconds.
    const failures: string[] = [];
    for (let i = 0; i < 4000; i++) {
      const box = { x: coordinate(rand, 1600), y: coordinate(rand, 900), w: 1 + coordinate(rand, 1200), h: 1 + coordinate(rand, 700) };
      const c = coverBox(box);
      const problems: string[] = [];
      if (![c.x, c.y, c.w, c.h].every(Number.isInteger)) problems.push("not whole");
      // The window's scale is a whole number of device pixels per page pixel.
      for (const scale of [1, 2, 3]) {
        const [left, right] = touched(box.x, box.x + box.w, scale);
        const [top, bottom] = touched(box.y, box.y + box.h, scale);
        if (c.x * scale > left || (c.x + c.w) * scale < right || c.y * scale > top || (c.y + c.h) * scale < bottom) {
          problems.push(`uncovered at ${scale}`);
        }
      }
      if (!(c.x > box.x - 1 && c.y > box.y - 1 && c.x + c.w < box.x + box.w + 1 && c.y + c.h < box.y + box.h + 1)) {
        problems.push("a pixel or more beyond");
      }
      if (problems.length) failures.push(`${JSON.stringify(box)} -> ${JSON.stringify(c)}: ${problems.join(", ")}`);
    }
    expect(failures).toEqual([]);
  });

  it.each([
    // A box rounded at its origin and in its size separately ends a column short of these.
    [{ x: 274.4, y: 115.3, w: 516.4, h: 290.6 }, { x: 274, y: 115, w: 517, h: 291 }],
    [{ x: 10.6, y: 0.5, w: 20.8, h: 10 }, { x: 10, y: 0, w: 22, h: 11 }],
    // Whole boxes, and whole boxes with layout noise, are left as they are.
    [{ x: 274, y: 115, w: 517, h: 291 }, { x: 274, y: 115, w: 517, h: 291 }],
    [{ x: 273.9999999, y: 115.0000002, w: 517.0000001, h: 290.9999998 }, { x: 274, y: 115, w: 517, h: 291 }],
  ])("%j -> %j", (box, cover) => {
    expect(coverBox(box)).toEqual(cover);
  });
});
