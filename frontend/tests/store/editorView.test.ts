// The editor store's view state against a scripted engine: zoom, row heights, the tool and
// snapping live as long as the project stays open; every open starts afresh.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { EngineClient } from "../../src/engine/client";
import { setEngine } from "../../src/engine/connection";
import { bindEditor, editorView, useEditor } from "../../src/store/editor";
import { bindEditorStatus } from "../../src/store/editorStatus";
import { fakeSockets, type FakeSocket } from "../helpers/fakeSocket";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let socket: FakeSocket;
let stops: (() => void)[] = [];
let client: EngineClient;

beforeEach(() => {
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

async function open(projectId: string | null) {
  socket.emit("editor_status", { projectId, loaded: projectId !== null, error: null, dirty: false });
  await flush();
  if (!projectId) return;
  const ask = socket.last("editor_timeline");
  socket.reply(ask.id, { projectId, revision: 1, timeline: { fps: 30, tracks: [] } });
  await flush();
}

describe("editor view state", () => {
  it("keeps the view while a project is open and starts afresh at every open, the same project too", async () => {
    const fresh = { trackScale: { video: 1, audio: 1 }, zoom: 40, tool: "pointer", snapping: true };
    const view = () => {
      const { trackScale, zoom, tool, snapping } = useEditor.getState();
      return { trackScale, zoom, tool, snapping };
    };
    await open("a");
    editorView.setTrackScale("audio", 2.5);
    editorView.setTrackScale("video", 9);
    editorView.setZoom(120);
    editorView.setTool("razor");
    editorView.toggleSnapping();
    socket.emit("editor_timeline", { projectId: "a", revision: 2, timeline: { fps: 30, tracks: [] } });
    await flush();
    expect(view()).toEqual({ trackScale: { video: 3, audio: 2.5 }, zoom: 120, tool: "razor", snapping: false });

    for (const next of ["a", "b"]) {
      await open(null);
      await open(next);
      expect(useEditor.getState().projectId).toBe(next);
      expect(view()).toEqual(fresh);
      editorView.setZoom(200);
    }
  });
});
