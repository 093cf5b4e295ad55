// A turn the engine accepted tags later error reports with the project, conversation and model.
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
});
