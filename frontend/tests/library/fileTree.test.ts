import { afterEach, describe, expect, it } from "vitest";
import { flattenMedia, formatSize, relinkText, viewFromStored } from "../../src/components/library/FileTree";
import { progressLabel } from "../../src/components/library/ImportProgress";
import { addClips, endToEnd, landingFrame } from "../../src/components/timeline/laneDrops";
import { setEngine } from "../../src/engine/connection";
import type { FileNode } from "../../src/engine/library";
import type { Timeline } from "../../src/lib/timeline/types";
import { useEditor } from "../../src/store/editor";
import { useEditorMedia } from "../../src/store/editorMedia";
import { useProjectNotice } from "../../src/store/projectNotice";
import { scriptedEngine } from "./scriptedEngine";

afterEach(() => setEngine(null));

describe("library views", () => {
  it("formats sizes and reads the stored view", () => {
    const sizes: [number, string][] = [
      [1023, "1023B"],
      [1024, "1K"],
      [1_048_575, "1024K"],
      [1_048_576, "1.0M"],
      [5_400_000, "5.1M"],
    ];
    for (const [bytes, text] of sizes) expect(formatSize(bytes)).toBe(text);
    expect([viewFromStored("list"), viewFromStored("grid"), viewFromStored(null)]).toEqual(["list", "thumbnails", "thumbnails"]);
  });

  it("flattens media from every folder for the grid, leaving out other files", () => {
    const tree: FileNode[] = [
      { name: "b-roll", path: "library/b-roll", type: "dir", children: [{ name: "Shot.MOV", path: "library/b-roll/Shot.MOV", type: "file" }] },
      { name: "notes.txt", path: "library/notes.txt", type: "file" },
      { name: "take.mp4", path: "media_0123456789ab", type: "file", offline: true },
      { name: "subs.srt", path: "library/subs.srt", type: "file" },
    ];
    expect(flattenMedia(tree).map((n) => n.path)).toEqual(["library/b-roll/Shot.MOV", "media_0123456789ab", "library/subs.srt"]);
  });

  it("counts the relinked files in the relink toast", () => {
    expect(relinkText(3, 0)).toBe("Relinked 3 files.");
    expect(relinkText(1, 0)).toBe("Relinked 1 file.");
    expect(relinkText(2, 1)).toBe("Relinked 2; 1 still offline.");
  });

  it("shows analysing until the first report and once every byte is read", () => {
    expect(progressLabel({ fraction: null, phase: "reading" })).toBe("analysing…");
    expect(progressLabel({ fraction: 0.426, phase: "reading" })).toBe("43%");
    expect(progressLabel({ fraction: 1, phase: "analysing" })).toBe("analysing…");
  });
});

const timeline: Timeline = {
  canvas: { fps: 30 },
  tracks: [{ id: "v1", kind: "video", clips: [{ id: "A", timeline_in: 0, timeline_out: 95 }] }],
};

describe("lane drops", () => {
  it("lands on the frame under the pointer, snapping to nearby edges only when snapping is on", () => {
    // 40 px per second at 30 fps: 4/3 px per frame.
    const view = { timeline, zoom: 40, snapping: true, playheadFrame: 300 };
    expect(landingFrame(120, view)).toBe(95); // frame 90 is 6.7 px from A's end
    expect(landingFrame(120, { ...view, snapping: false })).toBe(90);
    expect(landingFrame(-50, view)).toBe(0);
    expect(landingFrame(200, view)).toBe(150);
  });

  it("places several sources end to end in one add_clips run; every still image lasts five seconds", async () => {
    useEditor.setState({ timeline });
    useEditorMedia.setState({ names: { media_named: "poster.JPG" } });
    // What the probe reports for each: a JPEG's container says one frame, a PNG's says nothing.
    const probes: Record<string, { duration_s: number | null; path: string }> = {
      media_a: { duration_s: 2.5, path: "/m/a.mp4" },
      media_jpg: { duration_s: 0.04, path: "/m/still.jpg" },
      media_png: { duration_s: null, path: "/m/still.png" },
      media_b: { duration_s: 2.5, path: "/m/b.mov" },
    };
    const { sent } = scriptedEngine((cmd, args) => {
      if (cmd !== "tool_run") throw new Error(cmd);
      if (args.name === "probe_media") return { ok: true, ...probes[(args.args as { media_ref: string }).media_ref] };
      return { ok: true };
    });
    const refs = ["media_a", "media_jpg", "media_png", "media_named", "library/card.webp", "media_b"];
    expect(await addClips("p1", refs, "v2", 10.4)).toBe(true);
    const probed = sent.filter((s) => s.args.name === "probe_media").map((s) => (s.args.args as { media_ref: string }).media_ref);
    expect(probed).toEqual(["media_a", "media_jpg", "media_png", "media_b"]);
    expect(sent.at(-1)!.args.name).toBe("add_clips");
    expect((sent.at(-1)!.args.args as { entries: unknown }).entries).toEqual(endToEnd(refs, [75, 150, 150, 150, 150, 75], "v2", 10));
    expect(endToEnd(["a", "b"], [75, 150], "v2", 10).map((e) => [e.timeline_in, e.timeline_out])).toEqual([
      [10, 85],
      [85, 235],
    ]);
  });

  it("reports a placement the engine refused", async () => {
    useEditor.setState({ timeline });
    scriptedEngine((_cmd, args) => (args.name === "probe_media" ? { ok: false } : { ok: false, error: "track 'v9' is locked" }));
    expect(await addClips("p1", ["media_a", "media_b"], "v9", 0)).toBe(false);
    expect(useProjectNotice.getState().message).toBe("Couldn't add those 2 files to the timeline: track 'v9' is locked");
  });
});
