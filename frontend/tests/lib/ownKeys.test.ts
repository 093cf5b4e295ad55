// Names every object inherits, arriving as outside text (a tool name in a stored conversation, a
// media id, a track kind, a file's type): each page table answers them as unknown, never with an
// inherited member.
import { describe, expect, it } from "vitest";
import { describeApproval } from "../../src/components/chat/approvalCopy";
import { buildRows, rowSummary } from "../../src/components/chat/toolSummary";
import type { TranscriptPart } from "../../src/engine/chat";
import { comboLabel } from "../../src/lib/shortcuts";
import { clipLabel } from "../../src/lib/timeline/geometry";
import { uploadName } from "../../src/lib/upload";
import { mediaStatusOf, namesOf, statusesOf } from "../../src/store/editorMedia";

const INHERITED = ["toString", "constructor", "__proto__", "hasOwnProperty", "valueOf", "isPrototypeOf", "__defineGetter__"];
const ctx = { trackLabel: (id: string) => id };

// A name whose words the generic phrase spells out: "to string" for toString.
const generic = (name: string) => {
  const words = name.replace(/_/g, " ").trim();
  return { bare: words, sentence: words.charAt(0).toUpperCase() + words.slice(1) };
};

describe.each(INHERITED)("a tool call named %s", (name) => {
  const call: TranscriptPart = { kind: "tool_call", call_id: "c1", name, args: {} };
  const answer = (result: Record<string, unknown>): TranscriptPart => ({ kind: "tool_result", call_id: "c1", name, result });
  const summary = (parts: TranscriptPart[], live: boolean) => {
    const rows = buildRows(parts, ctx, live);
    expect(rows).toHaveLength(1);
    const row = rows[0]!;
    if (row.type !== "tools") throw new Error("not a tool row");
    return rowSummary(row.calls, ctx);
  };
  const { bare, sentence } = generic(name);

  it.each([
    ["running", [call], true, `${sentence}…`],
    ["left unanswered in a stored turn", [call], false, `${sentence} — stopped`],
    ["answered", [call, answer({ ok: true })], false, sentence],
    ["failed", [call, answer({ ok: false, error: `unknown tool: ${name}` })], false, `Couldn't ${bare}`],
    ["answered twice over", [call, answer({ ok: true, count: 2 }), { ...call, call_id: "c2" }, { ...answer({ ok: true, count: 3 }), call_id: "c2" }], false, `${sentence} and 1 more`],
  ] as const)("reads the generic phrase when %s", (_what, parts, live, want) => {
    expect(summary([...parts], live)).toBe(want);
  });

  it("asks for no approval wording", () => {
    expect(describeApproval(name, {})).toBeNull();
  });
});

describe.each(INHERITED)("a media id, track kind or type named %s", (key) => {
  it("is unknown to the catalog's statuses and names unless a row has it", () => {
    expect(mediaStatusOf(statusesOf([]), key)).toBeNull();
    expect(clipLabel({ id: "c", media_ref: key } as never, namesOf([]))).toBe(key);
    const rows = [{ id: key, path: `library/${key}.mp4`, filename: "walk.mp4", status: "failed" }];
    expect(mediaStatusOf(statusesOf(rows), key)).toBe("failed");
    expect(clipLabel({ id: "c", media_ref: key } as never, namesOf(rows))).toBe("walk.mp4");
  });

  it("adds no extension to an upload's name", () => {
    expect(uploadName({ name: "clip", type: key })).toBe("clip");
  });

  it("labels a key by its own name", () => {
    expect(comboLabel({ key }, false)).toBe(key);
  });
});
