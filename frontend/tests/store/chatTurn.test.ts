// A turn the engine accepted tags later error reports with the project, conversation and model;
// a message names the chips shown with it.
import { afterEach, describe, expect, it } from "vitest";
import { setEngine } from "../../src/engine/connection";
import { correlationBody, setCorrelation } from "../../src/observability/errorReporting";
import { useChat } from "../../src/store/chat";
import { scriptedEngine } from "../library/scriptedEngine";

afterEach(() => {
  setEngine(null);
  setCorrelation({});
});

describe("chat turns", () => {
  it("correlate reports with the turn only when the engine took it", async () => {
    let accepted = false;
    scriptedEngine((cmd) => (cmd === "chat_send" ? { accepted } : null));
    useChat.setState({ projectId: "p1", transcriptId: "t9" });
    expect(await useChat.getState().send("hello")).toBe(false);
    expect(correlationBody()).toEqual({});
    accepted = true;
    expect(await useChat.getState().send("hello")).toBe(true);
    expect(correlationBody()).toEqual({ project_id: "p1", transcript_id: "t9" });
  });

  it("name the chips on screen, so the message carries those whatever the engine staged meanwhile", async () => {
    const { sent } = scriptedEngine((cmd) => (cmd === "chat_send" ? { accepted: true } : null));
    const clip = { kind: "clip", clipId: "c1", trackId: "v1", startFrame: 0, endFrame: 30 } as const;
    const media = { kind: "media", ref: "library/a.png" } as const;
    useChat.setState({ projectId: "p1", pendingMentions: [clip] });
    await useChat.getState().send("trim this");
    await useChat.getState().send("and this", [], [media]);
    useChat.setState({ pendingMentions: [] });
    await useChat.getState().send("nothing shown");
    expect(sent.filter((s) => s.cmd === "chat_send").map((s) => s.args.mentions)).toEqual([[clip], [media], []]);
  });
});
