// Application-level commands and events: attaching a page, the engine's status and the route.
import type { EngineClient } from "./client";
import { engine } from "./connection";

/** Answer of `app_attach` (sent after the engine has replayed its state as events). */
export interface AttachResult {
  route: string;
  version: string;
}

/** Answer of `app_status`. */
export interface AppStatus {
  /** Live sessions that attached. */
  attached: number;
  route: string;
}

/** Answer of `route_get` and `route_set`, and payload of `route_changed`. */
export interface RouteInfo {
  route: string;
}

export function appAttach(client: EngineClient = engine()): Promise<AttachResult> {
  return client.invoke<AttachResult>("app_attach", {});
}

export function appStatus(client: EngineClient = engine()): Promise<AppStatus> {
  return client.invoke<AppStatus>("app_status", {});
}

export function routeGet(client: EngineClient = engine()): Promise<RouteInfo> {
  return client.invoke<RouteInfo>("route_get", {});
}

/** Asks the engine to move to `route` ("/" or "/p/<id>"); the engine answers with its route. */
export function routeSet(route: string, client: EngineClient = engine()): Promise<RouteInfo> {
  return client.invoke<RouteInfo>("route_set", { route });
}

export function onRouteChanged(
  handler: (info: RouteInfo) => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen<RouteInfo>("route_changed", handler);
}

/** Follows every successful attach of the client (the first connect and each reconnect). */
export function onAttached(
  handler: (result: AttachResult) => void,
  client: EngineClient = engine(),
): () => void {
  return client.onAttached<AttachResult>(handler);
}
