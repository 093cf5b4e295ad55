// The editor's key registry and handler: which entry a press fires, what the menus and the sheet
// print, and that a guard which fails leaves the key to the page.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SHORTCUTS, hit, shortcutLabel, shortcutLabels } from "../../src/lib/shortcuts";
import { useEditor } from "../../src/store/editor";
import { handleEditorKey, isTextEntry, shortcutFor } from "../../src/store/editorKeys";
import { usePlayback } from "../../src/store/playback";

type Press = { key: string; ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean };

function press(p: Press): KeyboardEvent {
  let prevented = false;
  return {
    key: p.key,
    ctrlKey: p.ctrl === true,
    shiftKey: p.shift === true,
    altKey: p.alt === true,
    metaKey: p.meta === true,
    target: null,
    get defaultPrevented() {
      return prevented;
    },
    preventDefault() {
      prevented = true;
    },
  } as unknown as KeyboardEvent;
}

// One clip over the first 360 frames.
const TIMELINE = { tracks: [{ id: "v1", kind: "video", clips: [{ id: "c1", timeline_in: 0, timeline_out: 360 }] }] } as never;

describe("which entry a key press fires", () => {
  const cases: [Press, string | undefined][] = [
    [{ key: "z", ctrl: true }, "undo"],
    [{ key: "Z", ctrl: true, shift: true }, "redo"],
    [{ key: "y", ctrl: true }, "redo"],
    [{ key: "z", meta: true }, "undo"],
    [{ key: "z", ctrl: true, alt: true }, undefined],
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
    [{ key: "ArrowRight", alt: true, shift: true }, "nudge"],
    [{ key: "ArrowRight", shift: true }, "step"],
    [{ key: "E", shift: true }, "toggleEnabled"],
    [{ key: "e" }, undefined],
    [{ key: "=" }, "zoomIn"],
    [{ key: "+" }, "zoomIn"],
    [{ key: "-" }, "zoomOut"],
    // Shift+= and Shift+- arrive as "+" and "_" with Shift held: they do not zoom.
    [{ key: "+", shift: true }, undefined],
    [{ key: "_", shift: true }, undefined],
    [{ key: " " }, "play"],
    [{ key: "Shift", shift: true }, undefined],
    // The pane keys are the menu bar's; the timeline does not act on them.
    [{ key: "0", ctrl: true }, undefined],
  ];
  it.each(cases)("%o fires %s", (p, id) => {
    expect(shortcutFor(press(p))).toBe(id);
  });

  it("an unknown id never matches and prints nothing", () => {
    expect(hit(press({ key: "z", ctrl: true }), "nope")).toBe(false);
    expect(shortcutLabel("nope")).toBe("");
  });
});

describe("printed labels come from the same combinations", () => {
  it.each([
    ["redo", "Ctrl+Shift+Z", ["Ctrl+Shift+Z", "Ctrl+Y"]],
    ["nudge", "Alt+←/→", ["Alt+←", "Alt+→"]],
    ["step", "←/→", ["←", "→"]],
    ["delete", "Del", ["Del", "Backspace"]],
    ["play", "Space", ["Space"]],
    ["zoomOut", "-", ["-", "_"]],
    ["paneInspector", "Ctrl+Alt+0", ["Ctrl+Alt+0"]],
  ])("%s prints %s", (id, label, labels) => {
    expect(shortcutLabel(id, false)).toBe(label);
    expect(shortcutLabels(id, false)).toEqual(labels);
  });

  it("on a Mac the modifiers print as symbols", () => {
    expect(shortcutLabel("paneInspector", true)).toBe("⌘+⌥+0");
  });

  it("every printed label fires its own entry", () => {
    for (const s of SHORTCUTS) {
      for (const c of s.combos) {
        expect(hit(press({ key: c.key, ctrl: c.cmd, shift: c.shift === true, alt: c.alt === true }), s.id)).toBe(true);
      }
    }
  });
});

describe("the handler", () => {
  beforeEach(() => {
    vi.stubGlobal("document", { querySelector: () => null });
    useEditor.setState({ projectId: "p1", timeline: TIMELINE, selection: null, selectedIds: [], selectedGap: null });
    usePlayback.getState().setPlayheadFrame(10);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("leaves Ctrl+C to the page when no clip is selected", () => {
    const e = press({ key: "c", ctrl: true });
    expect(handleEditorKey(e)).toBe(false);
    expect(e.defaultPrevented).toBe(false);
  });

  it("moves the playhead on Alt+arrow with nothing selected", () => {
    const e = press({ key: "ArrowRight", alt: true });
    expect(handleEditorKey(e)).toBe(true);
    expect(usePlayback.getState().playheadFrame).toBe(11);
    handleEditorKey(press({ key: "ArrowLeft", alt: true, shift: true }));
    expect(usePlayback.getState().playheadFrame).toBe(6);
  });

  it("keeps frame steps on the timeline, from its start to its end", () => {
    const rows: [number, Press, number][] = [
      [0, { key: "ArrowLeft" }, 0],
      [3, { key: "ArrowLeft", shift: true }, 0],
      [360, { key: "ArrowRight" }, 360],
      [359, { key: "ArrowRight", shift: true }, 360],
      [358, { key: "ArrowRight" }, 359],
    ];
    for (const [from, key, to] of rows) {
      usePlayback.getState().setPlayheadFrame(from);
      handleEditorKey(press(key));
      expect([from, key, usePlayback.getState().playheadFrame]).toEqual([from, key, to]);
    }
  });

  it("keeps the playhead on the timeline whichever door moves it", () => {
    const pb = usePlayback.getState;
    const pause = () => {
      pb().setPlaying(true);
      pb().setPlaying(false);
      return pb().intent;
    };
    // door, frame asked, where the playhead rests (a 360-frame timeline)
    const rows: [string, (f: number) => unknown, number, number][] = [
      ["a gesture (ruler, slider, keyframe seek)", (f) => pb().setPlayheadFrame(f), 382, 360],
      ["a gesture", (f) => pb().setPlayheadFrame(f), 359.5, 359.5],
      ["a gesture", (f) => pb().setPlayheadFrame(f), -4, 0],
      ["a gesture", (f) => pb().setPlayheadFrame(f), Number.NaN, 0],
      ["the playback clock", (f) => pb().publishFrame(f), 363, 360],
      ["the window's answer to a pause", (f) => pb().landPause(pause(), f), 400, 360],
    ];
    for (const [door, move, asked, rests] of rows) {
      pb().setPlayheadFrame(10);
      move(asked);
      expect([door, asked, pb().playheadFrame]).toEqual([door, asked, rests]);
    }
    // A longer timeline moves the end; one with nothing on it is a single frame.
    useEditor.setState({ timeline: { tracks: [{ id: "v1", kind: "video", clips: [{ id: "c1", timeline_in: 0, timeline_out: 600 }] }] } as never });
    pb().setPlayheadFrame(500);
    expect(pb().playheadFrame).toBe(500);
    useEditor.setState({ timeline: { tracks: [] } as never });
    expect(pb().playheadFrame).toBe(0);
    for (const key of [{ key: "ArrowRight", shift: true }, { key: "ArrowRight" }, { key: "End" }]) {
      handleEditorKey(press(key));
      expect([key, pb().playheadFrame]).toEqual([key, 0]);
    }
  });

  it("makes every gesture on the playhead a new intent, and a pause's answer lands only on the newest", () => {
    const pb = usePlayback.getState;
    pb().setPlaying(true);
    pb().publishFrame(40); // the clock's step: not a gesture
    const before = pb().intent;
    pb().publishFrame(41);
    expect(pb().intent).toBe(before);
    pb().setPlaying(false);
    const pause = pb().intent;
    expect(pause).toBe(before + 1);
    expect(pb().landPause(pause, 44)).toBe(true);
    expect(pb().playheadFrame).toBe(44);
    handleEditorKey(press({ key: "Home" }));
    expect(pb().landPause(pause, 46)).toBe(false); // the key came after the pause
    expect(pb().playheadFrame).toBe(0);
    pb().setPlaying(true);
    expect(pb().landPause(pb().intent, 50)).toBe(false); // playing again
    pb().setPlaying(false);
    handleEditorKey(press({ key: "ArrowRight" })); // in the same step of the page as the pause
    expect([pb().landPause(pb().playIntent, 60), pb().playheadFrame]).toEqual([false, 1]);
  });

  it("Escape acts but keeps its default", () => {
    const e = press({ key: "Escape" });
    expect(handleEditorKey(e)).toBe(true);
    expect(e.defaultPrevented).toBe(false);
  });
});

describe("where keys are heard", () => {
  class FakeElement {
    constructor(
      public tagName: string,
      private type: string | null = null,
      public isContentEditable = false,
    ) {}
    getAttribute(name: string) {
      return name === "type" ? this.type : null;
    }
  }
  beforeEach(() => vi.stubGlobal("HTMLElement", FakeElement));
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["INPUT", null, true],
    ["INPUT", "text", true],
    ["INPUT", "number", true],
    ["INPUT", "range", false],
    ["INPUT", "checkbox", false],
    ["INPUT", "color", false],
    ["TEXTAREA", null, true],
    ["DIV", null, false],
  ])("%s type=%s is text entry: %s", (tag, type, expected) => {
    expect(isTextEntry(new FakeElement(tag, type) as unknown as EventTarget)).toBe(expected);
  });
});
