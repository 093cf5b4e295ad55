// The page's one engine client. Area modules default to it; tests install their own.
import { EngineClient, engineUrl } from "./client";

let current: EngineClient | null = null;

/** The shared client (created on first use, not yet connected: bind listeners, then connect). */
export function engine(): EngineClient {
  if (!current) current = new EngineClient({ url: engineUrl() });
  return current;
}

/** Replaces the shared client (tests), or forgets it with null. */
export function setEngine(client: EngineClient | null): void {
  current = client;
}
