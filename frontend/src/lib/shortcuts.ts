// Every keyboard shortcut of the editor, once. The matcher that decides whether a key press fires
// an entry and the labels the menus and the reference sheet print are both derived from the same
// combinations, so a printed hint cannot disagree with the key that fires.
import { own } from "./own";

export interface Combo {
  /** A single character in lower case, or a key name such as "ArrowLeft". */
  key: string;
  /** Control or Meta. */
  cmd?: boolean;
  /** true: must be held; false or absent: must not be; "any": either. */
  shift?: boolean | "any";
  alt?: boolean | "any";
}

export type ShortcutSection = "Edit" | "Tools" | "Timeline" | "Playback" | "View";
export const SECTIONS: readonly ShortcutSection[] = ["Edit", "Tools", "Timeline", "Playback", "View"];

export interface Shortcut {
  id: string;
  label: string;
  section: ShortcutSection;
  /** At least one; the first is the one menus print. */
  combos: readonly Combo[];
  /** Shown on the reference sheet where the key alone does not explain the behaviour. */
  note?: string;
}

const arrows = (extra: Omit<Combo, "key">): Combo[] => [
  { key: "ArrowLeft", ...extra },
  { key: "ArrowRight", ...extra },
];

export const SHORTCUTS: readonly Shortcut[] = [
  { id: "selectAll", label: "Select All", section: "Edit", combos: [{ key: "a", cmd: true }] },
  { id: "undo", label: "Undo", section: "Edit", combos: [{ key: "z", cmd: true }] },
  { id: "redo", label: "Redo", section: "Edit", combos: [{ key: "z", cmd: true, shift: true }, { key: "y", cmd: true }] },
  { id: "cut", label: "Cut", section: "Edit", combos: [{ key: "x", cmd: true }] },
  { id: "copy", label: "Copy", section: "Edit", combos: [{ key: "c", cmd: true }] },
  { id: "paste", label: "Paste", section: "Edit", combos: [{ key: "v", cmd: true }] },
  { id: "duplicate", label: "Duplicate", section: "Edit", combos: [{ key: "d", cmd: true }] },
  {
    id: "delete",
    label: "Delete",
    section: "Edit",
    combos: [
      { key: "Delete", shift: "any" },
      { key: "Backspace", shift: "any" },
    ],
    note: "Hold Shift to close the gap behind it (ripple delete).",
  },
  { id: "split", label: "Split at Playhead", section: "Edit", combos: [{ key: "k", cmd: true }] },
  { id: "toolPointer", label: "Selection tool", section: "Tools", combos: [{ key: "v" }] },
  { id: "toolRazor", label: "Razor tool", section: "Tools", combos: [{ key: "c" }], note: "Cuts where you click — Ctrl+K cuts at the playhead." },
  { id: "toolSlip", label: "Slip tool", section: "Tools", combos: [{ key: "y" }] },
  { id: "toolSlide", label: "Slide tool", section: "Tools", combos: [{ key: "u" }] },
  { id: "toolRoll", label: "Rolling Edit tool", section: "Tools", combos: [{ key: "n" }] },
  { id: "snapping", label: "Toggle snapping", section: "Timeline", combos: [{ key: "s" }], note: "Hold Shift while dragging to bypass it for one gesture." },
  { id: "selectForwardTrack", label: "Select clips forward (this track)", section: "Timeline", combos: [{ key: "a" }] },
  { id: "selectForwardAll", label: "Select clips forward (all tracks)", section: "Timeline", combos: [{ key: "a", shift: true }] },
  { id: "toggleEnabled", label: "Enable / disable clip", section: "Timeline", combos: [{ key: "e", shift: true }] },
  { id: "trimHead", label: "Trim start to playhead", section: "Timeline", combos: [{ key: "q" }] },
  { id: "trimTail", label: "Trim end to playhead", section: "Timeline", combos: [{ key: "w" }] },
  { id: "nudge", label: "Nudge clip", section: "Timeline", combos: arrows({ alt: true, shift: "any" }), note: "Shift nudges 5 frames at a time." },
  { id: "deselect", label: "Deselect / back to Selection tool", section: "Timeline", combos: [{ key: "Escape" }] },
  { id: "play", label: "Play / pause", section: "Playback", combos: [{ key: " " }] },
  { id: "goStart", label: "Go to start", section: "Playback", combos: [{ key: "Home" }] },
  { id: "goEnd", label: "Go to end", section: "Playback", combos: [{ key: "End" }] },
  { id: "step", label: "Step one frame", section: "Playback", combos: arrows({ shift: "any" }), note: "Shift steps 5 frames at a time." },
  // "+" and "_" need Shift on common layouts; they fire only without it, so there "=" and "-" do.
  { id: "zoomIn", label: "Zoom in", section: "View", combos: [{ key: "+" }, { key: "=" }] },
  { id: "zoomOut", label: "Zoom out", section: "View", combos: [{ key: "-" }, { key: "_" }] },
  { id: "paneLibrary", label: "Show / hide Library", section: "View", combos: [{ key: "0", cmd: true }] },
  { id: "paneInspector", label: "Show / hide Inspector", section: "View", combos: [{ key: "0", cmd: true, alt: true }] },
  { id: "paneAssistant", label: "Show / hide Assistant", section: "View", combos: [{ key: "a", cmd: true, alt: true }] },
];

const byId = new Map(SHORTCUTS.map((s) => [s.id, s]));

export function shortcut(id: string): Shortcut | undefined {
  return byId.get(id);
}

type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

const MODIFIERS = new Set(["Control", "Meta", "Shift", "Alt"]);

export function matchOne(combo: Combo, e: KeyPress): boolean {
  if (MODIFIERS.has(e.key)) return false;
  const key = combo.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key !== combo.key) return false;
  if ((e.ctrlKey || e.metaKey) !== (combo.cmd === true)) return false;
  if (combo.shift !== "any" && e.shiftKey !== (combo.shift === true)) return false;
  if (combo.alt !== "any" && e.altKey !== (combo.alt === true)) return false;
  return true;
}

/** Whether the press fires entry `id`; false for an unknown id. */
export function hit(e: KeyPress, id: string): boolean {
  return byId.get(id)?.combos.some((c) => matchOne(c, e)) ?? false;
}

export const isMac: boolean =
  typeof navigator !== "undefined" && /mac/i.test(navigator.platform || navigator.userAgent || "");

export const PRETTY: Readonly<Record<string, string>> = {
  " ": "Space",
  ArrowLeft: "←",
  ArrowRight: "→",
  Delete: "Del",
  Backspace: "Backspace",
  Escape: "Esc",
  Home: "Home",
  End: "End",
};

export function comboLabel(combo: Combo, mac = isMac): string {
  const parts: string[] = [];
  if (combo.cmd) parts.push(mac ? "⌘" : "Ctrl");
  if (combo.alt === true) parts.push(mac ? "⌥" : "Alt");
  if (combo.shift === true) parts.push("Shift");
  parts.push(own(PRETTY, combo.key) ?? (combo.key.length === 1 ? combo.key.toUpperCase() : combo.key));
  return parts.join("+");
}

/** Every combination's label, for the reference sheet. */
export function shortcutLabels(id: string, mac = isMac): string[] {
  return byId.get(id)?.combos.map((c) => comboLabel(c, mac)) ?? [];
}

/** The label a menu prints: the first combination's, with a left/right pair folded into "←/→". */
export function shortcutLabel(id: string, mac = isMac): string {
  const labels = shortcutLabels(id, mac);
  const [first, second] = labels;
  if (labels.length === 2 && first !== undefined && second !== undefined) {
    if (first.replace("←", "→") === second && first.includes("←")) return first.replace("←", "←/→");
  }
  return first ?? "";
}
