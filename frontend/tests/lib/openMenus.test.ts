// While a menu or popover is open the keyboard is its alone: the newest open one takes every key
// first, Escape closes it and nothing else, a key in its own items or field goes on to them, and
// no key it took reaches a shortcut, even when taking it closed the menu, nor do the keyboard's
// repeats of it while it is held.
import { afterEach, describe, expect, it, vi } from "vitest";
import { keyTakenByMenu, registerMenu, routeMenuKey, routeMenuKeyUp, routeMenuPress, type OpenMenu } from "../../src/lib/openMenus";
import { useEditor } from "../../src/store/editor";
import { handleEditorKey } from "../../src/store/editorKeys";

type Key = { key: string; ctrl?: boolean; shift?: boolean; alt?: boolean };

/** The physical key a key name comes from, as a keyboard reports it. */
const codeOf = (key: string) => (key === " " ? "Space" : key.length === 1 ? `Key${key.toUpperCase()}` : key);

function keydown(k: Key, target: object, repeat = false) {
  const seen = { prevented: false, stopped: false };
  const e = {
    key: k.key,
    code: codeOf(k.key),
    repeat,
    ctrlKey: k.ctrl === true,
    shiftKey: k.shift === true,
    altKey: k.alt === true,
    metaKey: false,
    target,
    get defaultPrevented() {
      return seen.prevented;
    },
    preventDefault: () => void (seen.prevented = true),
    stopImmediatePropagation: () => void (seen.stopped = true),
  } as unknown as KeyboardEvent;
  return { e, seen };
}

const inside = { where: "inside" };
const outside = { where: "outside" };

function menu(closesOnAnyKey = false) {
  const m = { owns: (t: EventTarget | null) => t === (inside as unknown), close: vi.fn(), closesOnAnyKey } satisfies OpenMenu;
  return m;
}

const offs: (() => void)[] = [];
const shown = (m: OpenMenu) => offs.push(registerMenu(m));
afterEach(() => {
  for (const off of offs.splice(0)) off();
  vi.unstubAllGlobals();
});

const KEYS: [string, Key][] = [
  ["Escape", { key: "Escape" }],
  ["Delete", { key: "Delete" }],
  ["Ctrl+D", { key: "d", ctrl: true }],
  ["Shift+E", { key: "E", shift: true }],
  ["Alt+→", { key: "ArrowRight", alt: true }],
  ["Space", { key: " " }],
];

describe("keys while a menu is open", () => {
  // Each row: pressed outside or inside the menu, and whether the menu closes on any key.
  const cases = KEYS.flatMap(([name, k]) =>
    [false, true].flatMap((anyKey) =>
      [outside, inside].map((where) => ({
        name,
        k,
        anyKey,
        where,
        closes: k.key === "Escape" || (anyKey && where === outside),
        // The key goes on to the menu's own item or field; everywhere else it stops here.
        stopped: k.key === "Escape" || where === outside,
      })),
    ),
  );

  it.each(cases)("$name $where.where, closing on any key $anyKey", ({ k, anyKey, where, closes, stopped }) => {
    const m = menu(anyKey);
    shown(m);
    const { e, seen } = keydown(k, where);
    routeMenuKey(e);
    expect(m.close).toHaveBeenCalledTimes(closes ? 1 : 0);
    expect(seen.stopped).toBe(stopped);
    expect(seen.prevented).toBe(stopped);
    expect(keyTakenByMenu(e)).toBe(true);
  });

  it("gives no key to the timeline's shortcuts, even once the menu it closed is gone", () => {
    useEditor.setState({ projectId: "p", selection: "A", selectedIds: ["A"] });
    vi.stubGlobal("document", { querySelector: () => null });
    for (const [name, k] of KEYS) {
      for (const where of [outside, inside]) {
        const m = menu(true);
        const off = registerMenu(m);
        const { e } = keydown(k, where);
        routeMenuKey(e);
        off();
        expect(handleEditorKey(e), `${name} ${where.where}`).toBe(false);
      }
    }
    // With no menu open the same keys do reach it.
    const { e } = keydown({ key: "E", shift: true }, outside);
    routeMenuKey(e);
    expect(keyTakenByMenu(e)).toBe(false);
  });

  it("a key the menu kept stays its own while held: the keyboard's repeats after the menu closed reach no shortcut", () => {
    useEditor.setState({ projectId: "p", selection: "A", selectedIds: ["A"] });
    vi.stubGlobal("document", { querySelector: () => null });
    for (const anyKey of [false, true]) {
      for (const [name, k] of KEYS) {
        const row = `${name}, closing on any key ${anyKey}`;
        const m = menu(anyKey);
        const off = registerMenu(m);
        routeMenuKey(keydown(k, outside).e);
        // The menu closes on this key (or on a press elsewhere while the key is still down).
        off();
        for (let n = 0; n < 3; n++) {
          const { e, seen } = keydown(k, outside, true);
          routeMenuKey(e);
          expect(seen.stopped && seen.prevented, row).toBe(true);
          expect(handleEditorKey(e), row).toBe(false);
        }
        routeMenuKeyUp(keydown(k, outside).e);
        // Released and pressed again with no menu open, it is the page's once more.
        const { e } = keydown(k, outside);
        routeMenuKey(e);
        expect(keyTakenByMenu(e), row).toBe(false);
      }
    }
    // A release the window never heard (it lost the focus meanwhile) holds nothing back: the next
    // press starts afresh, and so do its repeats.
    const off = registerMenu(menu());
    routeMenuKey(keydown({ key: "Delete" }, outside).e);
    off();
    routeMenuKey(keydown({ key: "Delete" }, outside).e);
    const again = keydown({ key: "Delete" }, outside, true).e;
    routeMenuKey(again);
    expect(keyTakenByMenu(again)).toBe(false);
  });

  it("a modifier held alone starts a chord: it closes nothing, and the chord's key is the menu's too", () => {
    const m = menu(true);
    shown(m);
    for (const key of ["Shift", "Control", "Alt", "Meta"]) routeMenuKey(keydown({ key }, outside).e);
    expect(m.close).not.toHaveBeenCalled();
    const { e, seen } = keydown({ key: "E", shift: true }, outside);
    routeMenuKey(e);
    expect(m.close).toHaveBeenCalledTimes(1);
    expect(seen.stopped).toBe(true);
  });

  it("only the newest open menu answers, and Escape closes that one alone", () => {
    const older = menu();
    const newer = menu();
    shown(older);
    shown(newer);
    routeMenuKey(keydown({ key: "Escape" }, outside).e);
    expect(newer.close).toHaveBeenCalledTimes(1);
    expect(older.close).not.toHaveBeenCalled();
    offs.pop()!();
    routeMenuKey(keydown({ key: "Escape" }, outside).e);
    expect(older.close).toHaveBeenCalledTimes(1);
  });
});

describe("a pointer press while menus are open", () => {
  it("closes every menu it is not part of", () => {
    const pressedIn = menu();
    const other = { ...menu(), owns: () => false };
    shown(pressedIn);
    shown(other);
    routeMenuPress({ target: inside } as unknown as Event);
    expect(pressedIn.close).not.toHaveBeenCalled();
    expect(other.close).toHaveBeenCalledTimes(1);
    routeMenuPress({ target: outside } as unknown as Event);
    expect(pressedIn.close).toHaveBeenCalledTimes(1);
  });
});
