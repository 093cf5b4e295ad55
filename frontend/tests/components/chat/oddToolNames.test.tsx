// A stored conversation whose calls carry names every object inherits renders its turns: the
// generic phrase for each call, no crash, before and after a reload alike (the page reads the
// same stored turn both times).
import { renderToString } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { TurnView } from "../../../src/components/chat/ChatView";
import type { Turn } from "../../../src/engine/chat";

const ctx = { trackLabel: (id: string) => id };

function turn(id: string, parts: Turn["parts"], status: Turn["status"]): Turn {
  return { id, userText: "do it", attachments: [], mentions: [], parts, status, system: false, checkpoint: true, undone: false } as Turn;
}

describe("a stored turn with odd tool names", () => {
  it.each(["toString", "constructor", "__proto__", "hasOwnProperty", "valueOf"])("renders a call named %s", (name) => {
    const parts = [
      { kind: "tool_call", call_id: "a", name, args: {} },
      { kind: "tool_call", call_id: "b", name, args: {} },
      { kind: "tool_result", call_id: "b", name, result: { ok: true } },
      { kind: "tool_call", call_id: "c", name, args: {} },
      { kind: "tool_result", call_id: "c", name, result: { ok: false, error: `unknown tool: ${name}` } },
      { kind: "text", text: "Done." },
    ] as Turn["parts"];
    for (const status of ["done", "error", "streaming"] as const) {
      const html = renderToString(
        <TurnView turn={turn(name, parts, status)} streaming={false} ctx={ctx} feedback={undefined} onFeedback={() => {}} onReport={() => {}} onRestore={() => {}} />,
      );
      expect(html).toContain("Done.");
      expect(html).toContain(`unknown tool: ${name}`);
      expect(html).not.toContain("undefined");
    }
  });
});
