// The close guard and its dialog against a scripted engine: every path out of the window ends in
// `window_close`, and only after the project's final save landed or the user discarded it.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { discardAction, keepEditingAction, primaryAction } from "../../src/components/CloseFailedDialog";
import { installCloseGuard } from "../../src/components/closeGuard";
import { EngineClient } from "../../src/engine/client";
import { setEngine } from "../../src/engine/connection";
import { bindCloseFailures, useCloseCoordinator } from "../../src/store/closeCoordinator";
import { useDialogs } from "../../src/store/dialogs";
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
  stops = [bindEditorStatus(client), bindCloseFailures(client), installCloseGuard()];
  client.connect();
  socket = fake.latest();
  socket.openAndAttach("/p/a");
});

afterEach(() => {
  stops.forEach((stop) => stop());
  useCloseCoordinator.getState().clearPending();
  client.close();
  setEngine(null);
});

function status(projectId: string | null, dirty: boolean) {
  socket.emit("editor_status", { projectId, loaded: projectId !== null, error: null, dirty });
}

function sentCommands(): string[] {
  return socket.sent.map((f) => f.cmd).filter((c) => c !== "app_attach");
}

async function requestClose() {
  socket.emit("window_close_requested", { label: "main" });
  await flush();
}

describe("close guard", () => {
  it("answers every request at once and closes straight away with no project open", async () => {
    status(null, false);
    await requestClose();
    expect(sentCommands()).toEqual(["window_close_hold", "window_close"]);
  });

  it("closes a saved project through the engine, then the window", async () => {
    status("a", false);
    await requestClose();
    expect(socket.last("route_set").args).toEqual({ route: "/" });
    expect(sentCommands()).not.toContain("window_close");
    socket.reply(socket.last("route_set").id, { route: "/" });
    await flush();
    expect(sentCommands()).toEqual(["window_close_hold", "route_set", "window_close"]);
  });

  it("asks about unsaved edits; a failed save offers Retry, which closes once it lands", async () => {
    status("a", true);
    await requestClose();
    expect(useCloseCoordinator.getState().pending).toEqual({ failedId: "a", target: null, exit: true, kind: "unsaved" });
    expect(sentCommands()).toEqual(["window_close_hold"]);

    const saving = primaryAction(useCloseCoordinator.getState().pending!);
    expect(useCloseCoordinator.getState().busy).toBe(true);
    // The engine's final save fails: it says so first, then stays on the project.
    socket.emit("project_close_failed", { failedId: "a", target: null, kind: "failed" });
    socket.reply(socket.last("route_set").id, { route: "/p/a" });
    await saving;
    expect(useCloseCoordinator.getState()).toMatchObject({
      pending: { failedId: "a", exit: true, kind: "failed" },
      busy: false,
    });

    const retry = primaryAction(useCloseCoordinator.getState().pending!);
    await flush();
    expect(socket.last("project_close_retry").args).toEqual({ projectId: "a" });
    socket.reply(socket.last("project_close_retry").id, { ok: true });
    await flush();
    // The program ends with the window; the close's own reply may never come.
    void retry;
    expect(useCloseCoordinator.getState().pending).toBeNull();
    expect(sentCommands().at(-1)).toBe("window_close");
  });

  it("discards only after the user confirms, and Keep editing re-admits the project", async () => {
    status("a", false);
    await requestClose();
    socket.emit("project_close_failed", { projectId: "a", target: null });
    socket.reply(socket.last("route_set").id, { route: "/p/a" });
    await flush();
    const pending = useCloseCoordinator.getState().pending!;
    expect(pending).toMatchObject({ failedId: "a", kind: "failed", exit: true });

    // No: nothing is discarded.
    const declined = discardAction(pending);
    useDialogs.getState().queue[0]!.resolve(false as never);
    await declined;
    expect(sentCommands()).not.toContain("project_close_discard");

    const kept = keepEditingAction(pending);
    await flush();
    socket.reply(socket.last("project_close_cancel").id, null);
    await kept;
    expect(useCloseCoordinator.getState().pending).toBeNull();

    // Quit again; this time discard.
    await requestClose();
    socket.emit("project_close_failed", { failedId: "a", target: null, kind: "failed" });
    socket.reply(socket.last("route_set").id, { route: "/p/a" });
    await flush();
    const confirmed = discardAction(useCloseCoordinator.getState().pending!);
    const question = useDialogs.getState().queue.at(-1)!;
    expect(question).toMatchObject({ kind: "confirm", message: "Discard unsaved changes and close this project? This can't be undone." });
    question.resolve(true as never);
    await flush();
    socket.reply(socket.last("project_close_discard").id, null);
    await flush();
    void confirmed;
    expect(sentCommands().at(-1)).toBe("window_close");
  });

  it("a switch whose close failed asks, and a retry that lands goes on to the target", async () => {
    status("a", false);
    socket.emit("project_close_failed", { failedId: "a", target: "b", kind: "failed" });
    expect(useCloseCoordinator.getState().pending).toEqual({ failedId: "a", target: "b", kind: "failed" });
    const retry = primaryAction(useCloseCoordinator.getState().pending!);
    await flush();
    socket.reply(socket.last("project_close_retry").id, null);
    await flush();
    expect(socket.last("route_set").args).toEqual({ route: "/p/b" });
    socket.reply(socket.last("route_set").id, { route: "/p/b" });
    await retry;
    expect(useCloseCoordinator.getState().pending).toBeNull();
    expect(sentCommands()).not.toContain("window_close");
  });

  it("discarding unsaved edits at quit writes nothing: no close (no final save), only the discard", async () => {
    status("a", true);
    await requestClose();
    const before = sentCommands().length;
    const discarding = discardAction(useCloseCoordinator.getState().pending!);
    useDialogs.getState().queue.at(-1)!.resolve(true as never);
    await flush();
    expect(sentCommands().slice(before)).toEqual(["project_close_discard"]);
    expect(socket.last("project_close_discard").args).toEqual({ projectId: "a" });
    socket.reply(socket.last("project_close_discard").id, { ok: true, route: "/" });
    await flush();
    void discarding;
    expect(sentCommands().at(-1)).toBe("window_close");
  });
});
