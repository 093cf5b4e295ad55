import { describe, expect, it } from "vitest";
import { mediaStatusOf, statusesOf } from "../../src/store/editorMedia";

describe("media readiness from catalog rows", () => {
  const statuses = statusesOf([
    { id: "g1", path: "library/g1.mp4", status: "generating" },
    { id: "f1", path: "library\\f1.png", status: "failed" },
    { id: "ok", path: "library/ok.mp4" },
    { id: "odd", path: "library/odd.mp4", status: "queued" },
  ]);

  it.each([
    ["a bare library id", "g1", "generating"],
    ["the catalog path", "library/g1.mp4", "generating"],
    ["a back-slashed path of a row stored with back slashes", "library\\f1.png", "failed"],
    ["a slashed path of the same row", "library/f1.png", "failed"],
    ["ready media", "ok", null],
    ["a status that is not a readiness state", "odd", null],
    ["media the catalog does not list", "missing.mp4", null],
    ["no reference", undefined, null],
  ])("%s", (_what, ref, expected) => {
    expect(mediaStatusOf(statuses, ref)).toBe(expected);
  });
});
