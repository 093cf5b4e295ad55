import { afterEach, describe, expect, it } from "vitest";
import { flattenMedia, formatSize, viewFromStored } from "../../src/components/library/FileTree";
import { progressLabel } from "../../src/components/library/ImportProgress";
import { addClips, endToEnd, landingFrame } from "../../src/components/timeline/laneDrops";
import { setEngine } from "../../src/engine/connection";
import type { FileNode } from "../../src/engine/library";
import type { Timeline } from "../../src/lib/timeline/types";
import { useEditor } from "../../src/store/editor";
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

  it("places several sources end to end in one add_clips run, probing each length first", async () => {
    useEditor.setState({ timeline });
    const { sent } = scriptedEngine((cmd, args) => {
      if (cmd !== "tool_run") throw new Error(cmd);
      if (args.name === "probe_media") {
        const ref = (args.args as { media_ref: string }).media_ref;
        return ref === "media_still" ? { ok: true, duration_s: null } : { ok: true, duration_s: 2.5 };
      }
      return { ok: true };
    });
    expect(await addClips("p1", ["media_a", "media_still", "media_b"], "v2", 10.4)).toBe(true);
    const runs = sent.map((s) => s.args.name);
    expect(runs).toEqual(["probe_media", "probe_media", "probe_media", "add_clips"]);
    expect((sent.at(-1)!.args.args as { entries: unknown }).entries).toEqual(
      endToEnd(["media_a", "media_still", "media_b"], [75, 150, 75], "v2", 10),
    );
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
