import { afterEach, describe, expect, it } from "vitest";
import { EngineClient } from "../../src/engine/client";
import { setEngine } from "../../src/engine/connection";
import { bindAppStore, useAppStore } from "../../src/store/app";
import { fakeSockets } from "../helpers/fakeSocket";

afterEach(() => setEngine(null));

describe("app store", () => {
  it("mirrors the connection and the engine's route, and asks the engine for route changes", async () => {
    const fake = fakeSockets();
    const client = new EngineClient({ url: "ws://x/ws", socketFactory: fake.factory });
    setEngine(client);
    const unbind = bindAppStore(client);
    expect(useAppStore.getState()).toMatchObject({ connection: "disconnected", route: null });

    client.connect();
    expect(useAppStore.getState().connection).toBe("connecting");
    const socket = fake.latest();
    socket.openAndAttach("/p/a");
    expect(useAppStore.getState()).toMatchObject({ connection: "attached", route: "/p/a", version: "0.12.1" });

    // Asking does not move the mirror; the engine's event does.
    const asked = useAppStore.getState().requestRoute("/");
    expect(socket.last("route_set").args).toEqual({ route: "/" });
    expect(useAppStore.getState().route).toBe("/p/a");
    socket.emit("route_changed", { route: "/" });
    socket.reply(socket.last("route_set").id, { route: "/" });
    await asked;
    expect(useAppStore.getState().route).toBe("/");

    unbind();
    client.close();
  });
});
