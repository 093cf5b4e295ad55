import { describe, expect, it } from "vitest";
import { clipLabel } from "../../src/lib/timeline/geometry";
import { mediaStatusOf, namesOf, statusesOf } from "../../src/store/editorMedia";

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

describe("clip labels from catalog names", () => {
  const names = namesOf([
    { id: "media_0e4d10b379c4", path: "library/media_0e4d10b379c4.mp4", filename: "harbour walk.mp4" },
    { id: "nameless", path: "C:\\Users\\me\\take 2.mov" },
    { id: "padded", path: "library/padded.png", filename: "  poster.png " },
    { id: "blank", path: "", filename: "  " },
  ]);

  it.each([
    ["a clip naming a library id shows the file's name", "media_0e4d10b379c4", "harbour walk.mp4"],
    ["a row without a file name shows its path's last segment", "nameless", "take 2.mov"],
    ["a file name is trimmed", "padded", "poster.png"],
    ["a row with no name at all keeps the id", "blank", "blank"],
    ["a path shows its last segment", "library/other.mov", "other.mov"],
  ])("%s", (_what, ref, expected) => {
    expect(clipLabel({ id: "c", kind: "video", media_ref: ref }, names)).toBe(expected);
  });
});
