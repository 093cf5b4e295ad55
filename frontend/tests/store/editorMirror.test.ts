// The editor store's mirror against a scripted engine: published deltas apply to the state they
// were made from and keep unchanged clips' objects; a missed change loads the whole timeline
// again; a clip copied in one project never pastes into another.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { EngineClient } from "../../src/engine/client";
import { setEngine } from "../../src/engine/connection";
import { bindEditor, editorView, useEditor } from "../../src/store/editor";
import { editorCommands } from "../../src/store/editorCommands";
import { bindEditorStatus } from "../../src/store/editorStatus";
import type { Timeline } from "../../src/lib/timeline/types";
import { fakeSockets, type FakeSocket } from "../helpers/fakeSocket";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let socket: FakeSocket;
let stops: (() => void)[] = [];
let client: EngineClient;

const clip = (id: string, tin: number) => ({ id, kind: "video", media_ref: `media_${id}`, timeline_in: tin, timeline_out: tin + 30 });
const timelineOf = (...clips: ReturnType<typeof clip>[]): Timeline => ({ canvas: { fps: 30 }, tracks: [{ id: "v1", kind: "video", clips }] });

beforeEach(() => {
  useEditor.setState({ projectId: null, timeline: null, revision: -1, pending: null, gestureActive: false, clipboard: null });
  const fake = fakeSockets();
  client = new EngineClient({ url: "ws://x/ws", socketFactory: fake.factory });
  setEngine(client);
  stops = [bindEditorStatus(client), bindEditor(client)];
  client.connect();
  socket = fake.latest();
  socket.openAndAttach("/p/a");
});

afterEach(() => {
  stops.forEach((stop) => stop());
  client.close();
  setEngine(null);
});

async function open(projectId: string, timeline: Timeline, revision = 1) {
  socket.emit("editor_status", { projectId, loaded: true, error: null, dirty: false });
  await flush();
  socket.reply(socket.last("editor_timeline").id, { projectId, revision, timeline });
  await flush();
}

describe("the timeline mirror", () => {
  it("applies a delta and keeps the objects of the clips it did not change", async () => {
    await open("a", timelineOf(clip("A", 0), clip("B", 30), clip("C", 60)));
    const [a, , c] = useEditor.getState().timeline!.tracks[0]!.clips;
    const moved = clip("B", 40);
    socket.emit("editor_timeline", {
      projectId: "a",
      revision: 2,
      base: 1,
      delta: { keys: {}, drop: [], tracks: [{ track: { id: "v1", kind: "video" }, from: 0, clips: [[0, 1], moved, [2, 3]] }] },
    });
    await flush();
    const s = useEditor.getState();
    expect(s.revision).toBe(2);
    expect(s.timeline!.tracks[0]!.clips).toEqual([clip("A", 0), moved, clip("C", 60)]);
    expect(s.timeline!.tracks[0]!.clips[0]).toBe(a);
    expect(s.timeline!.tracks[0]!.clips[2]).toBe(c);
  });

  it("loads the whole timeline again when a change was missed", async () => {
    await open("a", timelineOf(clip("A", 0)));
    const asked = socket.sent.filter((f) => f.cmd === "editor_timeline").length;
    socket.emit("editor_timeline", { projectId: "a", revision: 4, base: 3, delta: { keys: {}, drop: [], tracks: [0] } });
    await flush();
    expect(socket.sent.filter((f) => f.cmd === "editor_timeline").length).toBe(asked + 1);
    socket.reply(socket.last("editor_timeline").id, { projectId: "a", revision: 4, timeline: timelineOf(clip("A", 0), clip("B", 30)) });
    await flush();
    expect(useEditor.getState().revision).toBe(4);
    expect(useEditor.getState().timeline!.tracks[0]!.clips).toHaveLength(2);
  });

  it("holds a delta during a gesture and shows it when the gesture ends", async () => {
    await open("a", timelineOf(clip("A", 0)));
    useEditor.setState({ gestureActive: true });
    const delta = (revision: number, tin: number) => ({
      projectId: "a",
      revision,
      base: revision - 1,
      delta: { keys: {}, drop: [], tracks: [{ track: { id: "v1", kind: "video" }, from: 0, clips: [clip("A", tin)] }] },
    });
    socket.emit("editor_timeline", delta(2, 10));
    socket.emit("editor_timeline", delta(3, 20));
    await flush();
    expect(useEditor.getState().timeline!.tracks[0]!.clips[0]!.timeline_in).toBe(0);
    editorView.endGesture();
    expect(useEditor.getState().revision).toBe(3);
    expect(useEditor.getState().timeline!.tracks[0]!.clips[0]!.timeline_in).toBe(20);
  });
});

describe("the clipboard", () => {
  it("belongs to the project it was copied in", async () => {
    await open("a", timelineOf(clip("A", 0)));
    editorCommands.copyClip("A");
    await open("b", timelineOf(clip("X", 0)));
    expect(useEditor.getState().clipboard).toBeNull();
    await editorCommands.pasteClip(90);
    expect(socket.sent.some((f) => f.cmd === "editor_edit")).toBe(false);
  });

  const close = async () => {
    socket.emit("editor_status", { projectId: null, loaded: false, error: null, dirty: false });
    await flush();
  };
  // It is gone when the project closes: a reopen, or a return from another project, starts empty.
  it.each([
    ["closed and opened again", async () => { await close(); await open("a", timelineOf(clip("A", 0))); }],
    ["left for another project and back", async () => { await open("b", timelineOf(clip("X", 0))); await open("a", timelineOf(clip("A", 0))); }],
  ])("is gone once the project was %s", async (_how, leaveAndReturn) => {
    await open("a", timelineOf(clip("A", 0)));
    editorCommands.copyClip("A");
    expect(useEditor.getState().clipboard).not.toBeNull();
    await leaveAndReturn();
    expect(useEditor.getState().clipboard).toBeNull();
    await editorCommands.pasteClip(90);
    expect(socket.sent.some((f) => f.cmd === "editor_edit")).toBe(false);
  });

  it("stays while the project stays open", async () => {
    await open("a", timelineOf(clip("A", 0)));
    editorCommands.copyClip("A");
    socket.emit("editor_status", { projectId: "a", loaded: true, error: null, dirty: true });
    await flush();
    expect(useEditor.getState().clipboard?.clip.id).toBe("A");
  });
});
