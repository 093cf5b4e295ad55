// Mirror of the engine's application state as the page needs it: the connection and the route.
import { create } from "zustand";
import type { ConnectionState, EngineClient } from "../engine/client";
import { onAttached, onRouteChanged, routeSet, type RouteInfo } from "../engine/app";
import { engine } from "../engine/connection";

export interface AppState {
  connection: ConnectionState;
  /** The engine's route; null until the engine has told us. */
  route: string | null;
  /** The engine's version, from the last attach. */
  version: string | null;
  /**
   * Counts the engine's answers to route requests. The page follows the engine after every
   * answer, also when the route did not change: a refused move (a failed close keeps the
   * project) answers the route the page already mirrors, while the address has moved away.
   */
  answers: number;
  /** Asks the engine to move; the route changes when the engine says so. Answers its route. */
  requestRoute(route: string): Promise<RouteInfo>;
}

export const useAppStore = create<AppState>()((set) => ({
  connection: "disconnected",
  route: null,
  version: null,
  answers: 0,
  requestRoute: async (route) => {
    try {
      return await routeSet(route);
    } finally {
      set((s) => ({ answers: s.answers + 1 }));
    }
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
