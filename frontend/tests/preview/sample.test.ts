// The preview's timing twins against the case table the engine's suite also reads (curves and
// fades are the timeline's own sampler, run by the timeline twins).
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { onScreen, transitionProgress } from "../../src/preview/sample/transition";

const table = JSON.parse(readFileSync(new URL("../../../testdata/preview/sample_cases.json", import.meta.url), "utf8")) as {
  transitionProgress: { duration: number; rel: number; want: number | null }[];
  visibility: { inSec: number; outSec: number; holdSec: number; transitionSec: number; t: number; want: boolean }[];
};

describe("sampling twins", () => {
  it("agree with the shared case table", () => {
    for (const c of table.transitionProgress) {
      const got = transitionProgress(c.duration, c.rel);
      if (c.want === null) expect(got, JSON.stringify(c)).toBeNull();
      else expect(got, JSON.stringify(c)).toBeCloseTo(c.want, 9);
    }
    for (const c of table.visibility)
      expect(onScreen(c.inSec, c.outSec, c.holdSec, c.transitionSec, c.t), JSON.stringify(c)).toBe(c.want);
  });
});
