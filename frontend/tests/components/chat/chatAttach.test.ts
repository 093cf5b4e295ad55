import { describe, expect, it } from "vitest";
import { attachmentOf } from "../../../src/components/chat/chatAttach";

describe("chat attachments", () => {
  it("name the library reference, never the user's own path", () => {
    const cases: [Parameters<typeof attachmentOf>[0], ReturnType<typeof attachmentOf>][] = [
      // Copied in: the project-relative reference.
      [{ path: "/p/film/library/gamma.mp4", rel: "library/gamma.mp4", name: "gamma.mp4", id: "media_1" }, { path: "library/gamma.mp4", kind: "video", caption: "gamma.mp4" }],
      // Linked in place: its only path is the user's, so the library id stands for it.
      [{ path: "/home/ann/media/alpha.mp4", rel: "/home/ann/media/alpha.mp4", name: "alpha.mp4", id: "media_5fb5f0ec15de" }, { path: "media_5fb5f0ec15de", kind: "video", caption: "alpha.mp4" }],
      [{ path: "C:\\clips\\tone.wav", rel: "C:\\clips\\tone.wav", name: "tone.wav", id: "media_2" }, { path: "media_2", kind: "audio", caption: "tone.wav" }],
      // Subtitles are imported, not attached.
      [{ path: "/p/film/library/subs.srt", rel: "library/subs.srt", name: "subs.srt", id: "media_3" }, null],
    ];
    for (const [item, attachment] of cases) expect(attachmentOf(item), item.name).toEqual(attachment);
  });
});
