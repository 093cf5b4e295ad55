import { describe, expect, it } from "vitest";
import { describeApproval } from "../../../src/components/chat/approvalCopy";
import { contextWindow, jobNoteSummary, shortCount } from "../../../src/components/chat/chatCopy";
import {
  buildMentionOptions,
  buildRangeMention,
  detectAtQuery,
  formatTimecode,
  mentionLabel,
  stripAtQuery,
} from "../../../src/components/chat/mentions";
import { PHRASED_TOOLS, buildRows, rowSummary } from "../../../src/components/chat/toolSummary";
import type { TranscriptPart } from "../../../src/engine/chat";

const ctx = { trackLabel: (id: string) => ({ "track-video-1": "v1" })[id] ?? id };

function calls(...items: [string, Record<string, unknown>, Record<string, unknown> | undefined][]): TranscriptPart[] {
  const parts: TranscriptPart[] = [];
  items.forEach(([name, args, result], i) => {
    parts.push({ kind: "tool_call", call_id: `c${i}`, name, args });
    if (result) parts.push({ kind: "tool_result", call_id: `c${i}`, name, result });
  });
  return parts;
}

describe("tool-call summaries", () => {
  it("folds, merges counts and keeps failures on rows of their own", () => {
    const added = (n: number) => ["add_clips", { track_id: "track-video-1" }, { ok: true, count: n }] as [string, Record<string, unknown>, Record<string, unknown>];
    const rows = buildRows(calls(added(2), added(1), added(4)), ctx, false);
    expect(rows).toHaveLength(1);
    expect(rows[0]?.type === "tools" && rowSummary(rows[0].calls, ctx)).toBe("Added 7 clips to v1");

    const mixed = buildRows(
      calls(
        ["add_clips", {}, { ok: true, count: 1 }],
        ["split_clips", {}, { ok: false, error: "no clip there" }],
        ["undo", {}, { ok: true }],
        ["undo", {}, { ok: true }],
      ),
      ctx,
      false,
    );
    const lines = mixed.map((r) => (r.type === "tools" ? rowSummary(r.calls, ctx) : ""));
    expect(lines).toEqual(["Added 1 clip", "Couldn't split clips", "Undid the last change and 1 more"]);
  });

  it("words in-flight, stopped and argument-driven calls", () => {
    const stopped = buildRows(calls(["export", {}, undefined]), ctx, false);
    expect(stopped[0]?.type === "tools" && stopped[0].calls[0]).toMatchObject({ text: "Exporting — stopped", interrupted: true });
    // Stopped while it ran: the tool answered with the Stop, which is not a failure, even live.
    const userStopped = { ok: false, error: "stopped by the user before it finished", stopped: true };
    for (const live of [false, true]) {
      const row = buildRows(calls(["run_ffmpeg", {}, userStopped]), ctx, live)[0];
      expect(row?.type === "tools" && row.calls[0]).toMatchObject({ text: "Running ffmpeg — stopped", ok: true, interrupted: true, running: false });
    }
    // A result whose own `kind` names what it made is read from `result`, beside the part's type.
    const fade: TranscriptPart[] = [
      { kind: "tool_call", call_id: "t", name: "set_transition", args: {} },
      { kind: "tool_result", call_id: "t", name: "set_transition", ok: true, result: { ok: true, kind: "crossfade" } },
    ];
    const fadeRow = buildRows(fade, ctx, false)[0];
    expect(fadeRow?.type === "tools" && fadeRow.calls[0]).toMatchObject({ text: "Added a crossfade", interrupted: false });
    const table: [string, Record<string, unknown>, string][] = [
      ["library_op", { action: "delete" }, "Deleted media from the library"],
      ["library_op", { action: "move" }, "Updated the library (move)"],
      ["download_video", { url: "https://www.example.com/v" }, "Downloaded a video from example.com"],
      ["generate_image", { prompt: "x".repeat(60) }, `Generated an image: “${"x".repeat(47)}…”`],
      ["made_up_tool", {}, "Made up tool"],
    ];
    for (const [name, args, text] of table) {
      const row = buildRows(calls([name, args, { ok: true }]), ctx, false)[0];
      expect(row?.type === "tools" && row.calls[0]?.text).toBe(text);
    }
    expect(PHRASED_TOOLS.size).toBe(61);
  });

  it("skips what is not a part in a hand-edited transcript", () => {
    const odd: unknown[] = [null, 7, "text", ["x"], { text: "no kind" }, ...calls(["add_clips", {}, { ok: true, count: 1 }]), { kind: "text", text: "done" }];
    const rows = buildRows(odd, ctx, false);
    expect(rows.map((r) => (r.type === "tools" ? rowSummary(r.calls, ctx) : r.part.text))).toEqual(["Added 1 clip", "done"]);
  });
});

describe("mentions", () => {
  it("formats timecodes, ranges and at-sign queries", () => {
    expect(formatTimecode(3725 * 30 + 7, 30)).toBe("01:02:05:07");
    expect(formatTimecode(-4, 0)).toBe("00:00:00:00");
    expect(buildRangeMention(90, 30, 30)).toMatchObject({ startFrame: 30, endFrame: 90, durationFrames: 60 });
    expect(detectAtQuery("email@home")).toBeNull();
    expect(detectAtQuery("look at @")).toBe("");
    expect(detectAtQuery("trim @c1")).toBe("c1");
    expect(stripAtQuery("trim @c1")).toBe("trim ");
  });

  it("offers gaps of unlocked tracks, clips and media, at most 20", () => {
    const clips = Array.from({ length: 30 }, (_, i) => ({ id: `k${i}`, timeline_in: i * 10 + 5, timeline_out: i * 10 + 10 }));
    const timeline = {
      tracks: [
        { id: "v1", clips: [{ id: "c1", timeline_in: 30, timeline_out: 60 }] },
        { id: "v2", locked: true, clips: [{ id: "c2", timeline_in: 30, timeline_out: 60 }] },
      ],
    };
    const opts = buildMentionOptions({ timeline, playheadFrame: null, selectedRange: null, selectedGap: { trackId: "v2", atFrame: 10 }, media: [{ ref: "library/a", name: "a.mp4" }] }, "");
    expect(opts.map((o) => o.label)).toEqual(["gap v1 00:00:00:00–00:00:01:00", "clip c1", "clip c2", "a.mp4"]);
    expect(buildMentionOptions({ timeline, playheadFrame: null, selectedRange: null, selectedGap: null, media: [] }, "gap:")).toHaveLength(1);
    const many = buildMentionOptions({ timeline: { tracks: [{ id: "v1", clips }] }, playheadFrame: null, selectedRange: null, selectedGap: null, media: [] }, "k");
    expect(many).toHaveLength(20);
    expect(mentionLabel(many[0]!.mention)).toBe("clip k0");
  });
});

describe("chat wording", () => {
  it("approvals, job notes and the meter", () => {
    expect(describeApproval("library_op", { action: "delete", media_ref: " library/x " })).toMatchObject({
      approveLabel: "Delete",
      subject: "library/x",
    });
    expect(describeApproval("library_op", { action: "delete_folder", force: true })?.approveLabel).toBe("Delete");
    expect(describeApproval("generate_music", {})?.because).toBe("This spends your credits.");
    expect(describeApproval("add_clips", {})).toBeNull();
    // An import asks first when it fetches an address, not for a file or bytes already here.
    expect(describeApproval("import_media", { source: { url: " https://v.example/a.mp4 " } })).toMatchObject({
      because: "This pulls a file from the internet onto your computer.",
      subject: "https://v.example/a.mp4",
    });
    expect(describeApproval("import_media", { source: { path: "/m/a.mp4", url: "https://v.example/a.mp4" } })).toBeNull();
    expect(describeApproval("import_media", { source: { bytes: "AAAA" } })).toBeNull();
    // Read as the tools read them: blanks around an action or a path of blanks change nothing.
    for (const args of [{ action: " delete" }, { action: "delete " }, { action: " delete_folder", force: true }]) {
      expect(describeApproval("library_op", args)?.approveLabel).toBe("Delete");
    }
    expect(describeApproval("library_op", { action: " delete_folder" })).toBeNull();
    expect(describeApproval("import_media", { source: { path: "   ", url: "https://v.example/a.mp4" } })?.because).toBe(
      "This pulls a file from the internet onto your computer.",
    );
    expect(jobNoteSummary("Background work you started earlier has finished:\n- Intro is ready\n- Music is ready (library/m)\n- Voice FAILED: timeout\n")).toBe(
      "Intro and Music ready · Voice failed — timeout",
    );
    expect(`${shortCount(300_000)}/${shortCount(contextWindow("gpt-5.4"))}`).toBe("300K/400K");
  });
});
