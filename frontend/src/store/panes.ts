// Which hideable panes are shown. Application-wide (not per project), remembered under
// `tavro-panes-v1` in the engine's preferences.
import { create } from "zustand";
import { getPref, setPref, whenPrefsLoaded } from "./prefs";

export type PaneId = "library" | "inspector" | "chat";

export const PANE_IDS: readonly PaneId[] = ["library", "inspector", "chat"];

export const PANE_LABELS: Record<PaneId, string> = {
  library: "Library",
  inspector: "Inspector",
  chat: "Assistant",
};

export type PaneVisibility = Record<PaneId, boolean>;

const KEY = "tavro-panes-v1";
const DEFAULTS: PaneVisibility = { library: true, inspector: true, chat: true };

/**
 * The visibility a stored text gives: each known id takes its stored value only when that is a
 * boolean; other ids and values are ignored, and an unreadable text gives the defaults.
 */
export function parsePaneVisibility(stored: string | null): PaneVisibility {
  if (stored === null) return { ...DEFAULTS };
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return { ...DEFAULTS };
  }
  const visible = { ...DEFAULTS };
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return visible;
  for (const id of PANE_IDS) {
    const value = (parsed as Record<string, unknown>)[id];
    if (typeof value === "boolean") visible[id] = value;
  }
  return visible;
}

export interface PanesState {
  visible: PaneVisibility;
  toggle(id: PaneId): void;
  setVisible(id: PaneId, visible: boolean): void;
  showAll(): void;
}

function save(visible: PaneVisibility): void {
  void setPref(KEY, JSON.stringify(visible));
}

export const usePanes = create<PanesState>()((set, get) => ({
  visible: { ...DEFAULTS },
  toggle: (id) => get().setVisible(id, !get().visible[id]),
  setVisible: (id, value) => {
    const visible = { ...get().visible, [id]: value };
    set({ visible });
    save(visible);
  },
  showAll: () => {
    const visible = { ...DEFAULTS };
    save(visible);
    set({ visible });
  },
}));

/** Loads the stored visibility once the preferences have arrived. */
export function loadPanesWhenReady(): () => void {
  return whenPrefsLoaded(() => usePanes.setState({ visible: parsePaneVisibility(getPref(KEY)) }));
}
