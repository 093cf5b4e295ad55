// The page's synchronous copy of the engine's preferences. Reads never wait; writes change the
// copy at once and go to the engine, which keeps them in its preferences file. A write the engine
// refuses (a full disk, say) only means the setting is not remembered: the copy keeps the value
// for this page's life, and nothing is shown to the user.
import { create } from "zustand";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";
import { onPreferenceChanged, onPreferences, prefsSet, type PreferenceValues } from "../engine/prefs";

export interface PrefsState {
  values: PreferenceValues;
  /** True once the engine has sent its values (after the first attach). */
  loaded: boolean;
}

export const usePrefs = create<PrefsState>()(() => ({ values: {}, loaded: false }));

/** The stored text under `key`, or null. */
export function getPref(key: string): string | null {
  return usePrefs.getState().values[key] ?? null;
}

/** Stores a text, or removes the key with null; resolves once the engine answered (never throws). */
export function setPref(key: string, value: string | null): Promise<void> {
  const values = { ...usePrefs.getState().values };
  if (value === null) delete values[key];
  else values[key] = value;
  usePrefs.setState({ values });
  return prefsSet(key, value).then(
    () => undefined,
    (error: unknown) => console.warn(`preference ${key} was not saved`, error),
  );
}

/** Removes every stored key that begins with `prefix`. */
export async function removePrefsWithPrefix(prefix: string): Promise<void> {
  const keys = Object.keys(usePrefs.getState().values).filter((k) => k.startsWith(prefix));
  await Promise.all(keys.map((k) => setPref(k, null)));
}

/** Reads a stored JSON value; anything missing or unreadable is null. */
export function getJsonPref(key: string): unknown {
  const text = getPref(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

/** Calls `handler` once the preferences are loaded (at once when they already are). */
export function whenPrefsLoaded(handler: () => void): () => void {
  if (usePrefs.getState().loaded) {
    handler();
    return () => {};
  }
  const stop = usePrefs.subscribe((s) => {
    if (!s.loaded) return;
    stop();
    handler();
  });
  return stop;
}

/** Feeds the copy from the engine; returns the function that stops it. */
export function bindPrefsStore(client: EngineClient = engine()): () => void {
  const stops = [
    onPreferences((values) => usePrefs.setState({ values: { ...values }, loaded: true }), client),
    onPreferenceChanged(({ key, value }) => {
      const values = { ...usePrefs.getState().values };
      if (value === null) delete values[key];
      else values[key] = value;
      usePrefs.setState({ values });
    }, client),
  ];
  return () => stops.forEach((stop) => stop());
}
