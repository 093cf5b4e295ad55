// The editor store's view state against a scripted engine: zoom and row heights belong to the
// project they were set in and start afresh in another.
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
  it("keeps zoom and row heights within a project and resets them for another", async () => {
    await open("a");
    editorView.setTrackScale("audio", 2.5);
    editorView.setTrackScale("video", 9);
    editorView.setZoom(120);
    expect(useEditor.getState().trackScale).toEqual({ video: 3, audio: 2.5 });

    await open(null);
    await open("a");
    expect(useEditor.getState().trackScale).toEqual({ video: 3, audio: 2.5 });
    expect(useEditor.getState().zoom).toBe(120);

    await open(null);
    await open("b");
    expect(useEditor.getState().projectId).toBe("b");
    expect(useEditor.getState().trackScale).toEqual({ video: 1, audio: 1 });
    expect(useEditor.getState().zoom).toBe(40);
  });
});
