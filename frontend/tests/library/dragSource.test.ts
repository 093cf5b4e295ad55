import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activeDrag, beginDrag, onDragChange, onDragPoint } from "../../src/lib/dragSource";

/** Just enough of a window and document for pointer drags: events, a body and hit-testing. */
let win: EventTarget;
let ghosts: { removed: boolean; style: Record<string, string> }[];
const under = { id: "lane" };

beforeEach(() => {
  win = new EventTarget();
  ghosts = [];
  vi.stubGlobal("window", win);
  vi.stubGlobal("document", {
    createElement: () => {
      const ghost = { removed: false, style: {} as Record<string, string>, className: "", textContent: "", remove: () => (ghost.removed = true) };
      ghosts.push(ghost);
      return ghost;
    },
    body: { appendChild: () => undefined, style: { userSelect: "" } },
    elementFromPoint: () => under,
  });
});
afterEach(() => vi.unstubAllGlobals());

function pointer(type: string, x: number, y: number) {
  win.dispatchEvent(Object.assign(new Event(type), { clientX: x, clientY: y }));
}

const payload = { ref: "library/a.mp4", name: "a.mp4" };

describe("in-app drags", () => {
  it("treats travel under 5 px on both axes as a click", () => {
    const onDrop = vi.fn();
    beginDrag({ clientX: 100, clientY: 100, button: 0 }, payload, onDrop);
    pointer("pointermove", 104, 96);
    pointer("pointerup", 104, 96);
    expect(onDrop).not.toHaveBeenCalled();
    expect(ghosts).toHaveLength(0);
    // The listeners are gone: a later move arms nothing.
    pointer("pointermove", 200, 200);
    expect(activeDrag()).toBeNull();
  });

  it("arms at 5 px on one axis, follows the pointer and hands the drop the element under it", () => {
    const changes: unknown[] = [];
    const points: unknown[] = [];
    const offs = [onDragChange((p) => changes.push(p)), onDragPoint((p) => points.push(p && { x: p.x, y: p.y }))];
    const onDrop = vi.fn();
    beginDrag({ clientX: 100, clientY: 100, button: 0 }, payload, onDrop);
    pointer("pointermove", 105, 100);
    expect(activeDrag()).toEqual(payload);
    expect(ghosts[0]!.style).toMatchObject({ left: "117px", top: "112px", pointerEvents: "none", zIndex: "9999" });
    // Nothing on the page is selected by the drag.
    expect((document.body as unknown as { style: { userSelect: string } }).style.userSelect).toBe("none");
    pointer("pointerup", 150, 160);
    expect((document.body as unknown as { style: { userSelect: string } }).style.userSelect).toBe("");
    expect(onDrop).toHaveBeenCalledWith(under, 150, 160);
    expect(activeDrag()).toBeNull();
    expect(ghosts[0]!.removed).toBe(true);
    expect(changes).toEqual([payload, null]);
    expect(points).toEqual([{ x: 105, y: 100 }, null]);
    offs.forEach((off) => off());
  });

  it("ignores other buttons and tears down on cancel without dropping", () => {
    const onDrop = vi.fn();
    beginDrag({ clientX: 0, clientY: 0, button: 2 }, payload, onDrop);
    pointer("pointermove", 50, 50);
    expect(activeDrag()).toBeNull();

    beginDrag({ clientX: 0, clientY: 0, button: 0 }, payload, onDrop);
    pointer("pointermove", 50, 50);
    pointer("pointercancel", 50, 50);
    pointer("pointerup", 50, 50);
    expect(onDrop).not.toHaveBeenCalled();
    expect(activeDrag()).toBeNull();
  });
});
