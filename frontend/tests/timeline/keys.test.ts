// The editor's key table: which entry a key press fires, modifiers included.
import { describe, expect, it } from "vitest";
import { shortcutFor } from "../../src/store/editorKeys";

type Press = { key: string; ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean };

function press(p: Press): KeyboardEvent {
  return {
    key: p.key,
    ctrlKey: p.ctrl === true,
    shiftKey: p.shift === true,
    altKey: p.alt === true,
    metaKey: p.meta === true,
  } as KeyboardEvent;
}

describe("editor shortcuts", () => {
  const cases: [Press, string | undefined][] = [
    [{ key: "z", ctrl: true }, "undo"],
    [{ key: "Z", ctrl: true, shift: true }, "redo"],
    [{ key: "y", ctrl: true }, "redo"],
    [{ key: "z", meta: true }, "undo"],
    [{ key: "k", ctrl: true }, "split"],
    [{ key: "Delete" }, "delete"],
    [{ key: "Backspace", shift: true }, "delete"],
    [{ key: "c" }, "toolRazor"],
    [{ key: "c", ctrl: true }, "copy"],
    [{ key: "a" }, "selectForwardTrack"],
    [{ key: "A", shift: true }, "selectForwardAll"],
    [{ key: "a", ctrl: true }, "selectAll"],
    [{ key: "a", ctrl: true, alt: true }, undefined],
    [{ key: "ArrowLeft", alt: true }, "nudge"],
    [{ key: "ArrowRight", shift: true }, "step"],
    [{ key: "E", shift: true }, "toggleEnabled"],
    [{ key: "e" }, undefined],
    [{ key: "=" }, "zoomIn"],
    [{ key: "+", shift: true }, "zoomIn"],
    [{ key: "_", shift: true }, "zoomOut"],
    [{ key: " " }, "play"],
    [{ key: "0", ctrl: true }, undefined],
  ];
  it.each(cases)("%o fires %s", (p, id) => {
    expect(shortcutFor(press(p))?.id).toBe(id);
  });
});
