import { describe, expect, it } from "vitest";
import { withoutRecoveredFlag } from "../../src/lib/recovered";

describe("the reloaded page's flag", () => {
  it("is taken out of the address, keeping everything else", () => {
    const cases: [string, string | null][] = [
      ["http://127.0.0.1:5/?recovered=1", "/"],
      ["http://127.0.0.1:5/p/abc?x=2&recovered=1#h", "/p/abc?x=2#h"],
      ["http://127.0.0.1:5/p/abc", null],
      ["http://127.0.0.1:5/?recovered=0", null],
    ];
    for (const [href, rest] of cases) expect(withoutRecoveredFlag(href), href).toBe(rest);
  });
});
