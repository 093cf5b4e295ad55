// The open menus and popovers, newest last. While one is open the keyboard is its alone: the
// newest takes every key before anything else sees it (the window's capture phase), so no panel's
// shortcut acts on a key meant for a menu, even one that closes the menu. Escape closes the newest
// only; a key pressed in its own items or in the field it belongs to goes on to them as usual, but
// no shortcut acts on it; any other key is swallowed (and, for a menu that asks, closes it). A key
// a menu kept stays its own while it is held: the keyboard repeats it after the menu has closed,
// and those repeats must not reach a shortcut either (a held Escape would clear the selection, a
// held Delete remove the clip). A pointer press outside a menu closes it.

export interface OpenMenu {
  /** Whether `target` is part of it: its items, and the control or field it belongs to. */
  owns(target: EventTarget | null): boolean;
  close(): void;
  /** A key pressed outside it closes it too, not only Escape. */
  closesOnAnyKey?: boolean;
}

const open: OpenMenu[] = [];
const taken = new WeakSet<Event>();
// The physical keys a menu kept that have not been released since.
const held = new Set<string>();
const keyOf = (e: KeyboardEvent) => e.code || e.key;

/** Registers a shown menu; the answer unregisters it. */
export function registerMenu(menu: OpenMenu): () => void {
  open.push(menu);
  return () => {
    const at = open.indexOf(menu);
    if (at >= 0) open.splice(at, 1);
  };
}

/** Whether a menu took this key: no shortcut may act on it, though the menu may be gone by now. */
export function keyTakenByMenu(e: Event): boolean {
  return taken.has(e);
}

// Held alone they are the start of a chord, not a key of their own: Shift then E must not close
// the menu and leave E to the timeline.
const MODIFIERS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "OS", "Super", "Hyper", "Fn", "CapsLock", "NumLock"]);

/** Takes the key from everything after the menus: no default action, no other listener. */
function keep(e: KeyboardEvent): void {
  taken.add(e);
  held.add(keyOf(e));
  e.preventDefault();
  e.stopImmediatePropagation();
}

export function routeMenuKey(e: KeyboardEvent): void {
  const top = open.at(-1);
  if (!top) {
    if (e.repeat && held.has(keyOf(e))) keep(e);
    // A fresh press: whatever release was missed (the window lost the focus meanwhile) is past.
    else held.delete(keyOf(e));
    return;
  }
  taken.add(e);
  if (e.key === "Escape") {
    keep(e);
    top.close();
    return;
  }
  if (top.owns(e.target)) return;
  keep(e);
  if (top.closesOnAnyKey && !MODIFIERS.has(e.key)) top.close();
}

export function routeMenuKeyUp(e: KeyboardEvent): void {
  held.delete(keyOf(e));
}

/** A press closes every open menu it is not part of, newest first. */
export function routeMenuPress(e: Event): void {
  for (const menu of [...open].reverse()) if (!menu.owns(e.target)) menu.close();
}

if (typeof window !== "undefined") {
  window.addEventListener("keydown", routeMenuKey, true);
  window.addEventListener("keyup", routeMenuKeyUp, true);
  window.addEventListener("pointerdown", routeMenuPress, true);
}
