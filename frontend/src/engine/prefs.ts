// Preferences: every persistent UI preference lives in the engine, because the page's origin (and
// so its own storage) changes with the UI server's port at every launch. The engine replays the
// whole set as `preferences` at each attach and announces each change as `preferences_changed`.
import type { EngineClient } from "./client";
import { engine } from "./connection";

export type PreferenceValues = Record<string, string>;

export interface PreferenceChange {
  key: string;
  value: string | null;
}

export function prefsGetAll(client: EngineClient = engine()): Promise<PreferenceValues> {
  return client.invoke<PreferenceValues>("prefs_get_all", {});
}

/** Stores `value` under `key`, or removes the key with null. */
export function prefsSet(key: string, value: string | null, client: EngineClient = engine()): Promise<null> {
  return client.invoke<null>("prefs_set", { key, value });
}

export function onPreferences(
  handler: (values: PreferenceValues) => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen<PreferenceValues>("preferences", handler);
}

export function onPreferenceChanged(
  handler: (change: PreferenceChange) => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen<PreferenceChange>("preferences_changed", handler);
}
