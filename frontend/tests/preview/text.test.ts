// The packaged caption faces: asked for once per page, and again only when the list itself could
// not be had.
import { expect, it } from "vitest";
import { loadBundledFonts } from "../../src/preview/text";

it("asks for the faces again after the list failed, and not after it came", async () => {
  const target = { add: () => undefined } as unknown as FontFaceSet;
  let asked = 0;
  const failing = async () => {
    asked++;
    throw new Error("engine not ready");
  };
  const empty = async () => {
    asked++;
    return [];
  };
  await loadBundledFonts(target, failing);
  await loadBundledFonts(target, empty);
  await loadBundledFonts(target, empty);
  expect(asked).toBe(2);
});
