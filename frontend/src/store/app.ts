// Mirror of the engine's application state as the page needs it: the connection and the route.
import { create } from "zustand";
import type { ConnectionState, EngineClient } from "../engine/client";
import { onAttached, onRouteChanged, routeSet } from "../engine/app";
import { engine } from "../engine/connection";

export interface AppState {
  connection: ConnectionState;
  /** The engine's route; null until the engine has told us. */
  route: string | null;
  /** The engine's version, from the last attach. */
  version: string | null;
  /** Asks the engine to move; the route changes when the engine says so. */
  requestRoute(route: string): Promise<void>;
}

export const useAppStore = create<AppState>()(() => ({
  connection: "disconnected",
  route: null,
  version: null,
  requestRoute: async (route) => {
    await routeSet(route);
  },
}));

/** Feeds the store from the client; returns the function that stops it. */
export function bindAppStore(client: EngineClient = engine()): () => void {
  const stops = [
    client.onConnectionChange((connection) => useAppStore.setState({ connection })),
    onRouteChanged(({ route }) => useAppStore.setState({ route }), client),
    onAttached(({ route, version }) => useAppStore.setState({ route, version }), client),
  ];
  useAppStore.setState({ connection: client.connection });
  return () => stops.forEach((stop) => stop());
}
