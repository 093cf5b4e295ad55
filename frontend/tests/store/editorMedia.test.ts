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

describe("the processing badge follows the engine's slow transcodes", () => {
  it("turns on and off for the editor's project only, and a project switch clears it", async () => {
    const { bindEditorMedia, useEditorMedia } = await import("../../src/store/editorMedia");
    const handlers: Record<string, (payload: unknown) => void> = {};
    const client = {
      listen: (name: string, handler: (payload: unknown) => void) => {
        handlers[name] = handler;
        return () => delete handlers[name];
      },
      invoke: async () => ({ clips: [] }),
    } as unknown as Parameters<typeof bindEditorMedia>[0];
    let current: string | null = "p1";
    const listeners = new Set<() => void>();
    const stop = bindEditorMedia(client, {
      current: () => current,
      subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
    });
    const send = (projectId: string, active: boolean) => handlers.media_processing?.({ projectId, active });

    send("p2", true);
    expect(useEditorMedia.getState().processing).toBe(false);
    send("p1", true);
    expect(useEditorMedia.getState().processing).toBe(true);
    send("p1", false);
    expect(useEditorMedia.getState().processing).toBe(false);
    send("p1", true);
    current = "p2";
    listeners.forEach((l) => l());
    expect(useEditorMedia.getState().processing).toBe(false);
    stop();
    expect(handlers.media_processing).toBeUndefined();
  });
});
