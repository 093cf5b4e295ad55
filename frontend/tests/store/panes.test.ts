import { describe, expect, it } from "vitest";
import { parsePaneVisibility } from "../../src/store/panes";

describe("pane visibility", () => {
  it.each([
    ["nothing stored", null, { library: true, inspector: true, chat: true }],
    [
      "a stale entry: a text for chat and an unknown id",
      JSON.stringify({ library: false, chat: "no", timeline: false }),
      { library: false, inspector: true, chat: true },
    ],
    ["an unreadable value", "{not json", { library: true, inspector: true, chat: true }],
    ["a list", "[false,false]", { library: true, inspector: true, chat: true }],
    ["every pane hidden", JSON.stringify({ library: false, inspector: false, chat: false }), { library: false, inspector: false, chat: false }],
  ])("%s", (_what, stored, visible) => {
    expect(parsePaneVisibility(stored)).toEqual(visible);
  });
});
