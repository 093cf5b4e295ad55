// Menus kept inside the window: opened at anchors all over a window of the editor's default size
// (and a small one), every menu lies inside it; it opens after its anchor where that fits, else
// before it where that fits, else as near as the window allows; a menu taller than the window
// scrolls. A popover rising from a field opens above it, else below, else is cut to the larger
// side, never covering the field. The DOM half moves a shown menu from where its own style put it.
import { describe, expect, it } from "vitest";
import { seeded } from "../../e2e/lib/seeded.mjs";
import { fitMenu, MENU_MARGIN, placeMenu, pointAnchor, type AnchorBox } from "../../src/lib/menuPlacement";


const M = MENU_MARGIN;

describe("menu placement", () => {
  it.each([
    { seed: 1, view: { width: 1280, height: 820 } },
    { seed: 2, view: { width: 1280, height: 820 } },
    { seed: 3, view: { width: 420, height: 260 } },
  ])("every menu lies inside the window, opening after its anchor where it fits (seed $seed)", ({ seed, view }) => {
    const r = seeded(seed);
    // Plain comparisons, with the failing placements gathered: thousands of matcher calls cost seconds.
    const failures: string[] = [];
    for (let n = 0; n < 2000; n++) {
      const x = Math.round(r() * view.width);
      const y = Math.round(r() * view.height);
      // Half of them pointers, half boxes that a menu drops from or (a third of those) rises from.
      const box = { left: x, top: y, right: Math.min(view.width, x + 10 + r() * 80), bottom: Math.min(view.height, y + 10 + r() * 30) };
      const anchor: AnchorBox = r() < 0.5 ? pointAnchor(x, y) : r() < 2 / 3 ? box : { ...box, rises: true };
      const size = { width: 60 + Math.round(r() * 300), height: 20 + Math.round(r() * 900) };
      const at = placeMenu(anchor, size, view);
      const height = at.maxHeight ?? size.height;
      const broken: string[] = [];
      const holds = (ok: boolean, rule: string) => {
        if (!ok) broken.push(rule);
      };
      holds(at.left >= M && at.top >= M && at.top + height <= view.height - M, "inside the window");
      if (size.width <= view.width - 2 * M) holds(at.left + size.width <= view.width - M, "inside on the right");
      // The way it opens: after the anchor, else ending at it, else moved in.
      const fitsAfterX = anchor.left + size.width <= view.width - M;
      const fitsBeforeX = anchor.right - size.width >= M && anchor.right <= view.width - M;
      if (fitsAfterX) holds(at.left === Math.max(M, anchor.left), "opens after the anchor");
      else if (fitsBeforeX) holds(at.left + size.width === anchor.right, "ends at the anchor");
      if (anchor.rises) {
        // Above the field, else below it, else cut to the larger side: never over it.
        const ends = Math.min(anchor.top, view.height - M);
        const starts = Math.max(anchor.bottom, M);
        holds(at.top + height <= ends || at.top >= starts, "clear of the field");
        const fitsAbove = size.height <= ends - M;
        const fitsBelow = size.height <= view.height - M - starts;
        holds((at.maxHeight !== null) === (!fitsAbove && !fitsBelow), "cut only where neither side fits");
        if (fitsAbove) holds(at.top + height === ends, "rises from the field");
        else if (fitsBelow) holds(at.top === starts, "drops below the field");
      } else {
        holds((at.maxHeight !== null) === size.height > view.height - 2 * M, "scrolls only when taller than the window");
        const fitsBelow = anchor.bottom + height <= view.height - M;
        const fitsAbove = anchor.top - height >= M && anchor.top <= view.height - M;
        if (fitsBelow) holds(at.top === Math.max(M, anchor.bottom), "opens below the anchor");
        else if (fitsAbove) holds(at.top + height === anchor.top, "ends above the anchor");
      }
      if (broken.length) failures.push(`${JSON.stringify({ anchor, size, at })}: ${broken.join(", ")}`);
    }
    expect(failures).toEqual([]);
  });

  it.each([
    { what: "room everywhere", at: [300, 200], left: 300, top: 200 },
    { what: "near the right edge: opens leftwards", at: [1250, 200], left: 1250 - 180, top: 200 },
    { what: "near the bottom edge: opens upwards", at: [300, 780], left: 300, top: 780 - 240 },
    { what: "bottom-right corner, inside the margin", at: [1279, 819], left: 1280 - M - 180, top: 820 - M - 240 },
    { what: "top-left corner, on the edge", at: [0, 0], left: M, top: M },
  ])("a 180×240 menu at the pointer, $what", ({ at, left, top }) => {
    expect(placeMenu(pointAnchor(at[0]!, at[1]!), { width: 180, height: 240 }, { width: 1280, height: 820 })).toEqual({ left, top, maxHeight: null });
  });

  it("a menu too tall for either side of the pointer is moved in, and one taller than the window scrolls", () => {
    const view = { width: 1280, height: 820 };
    expect(placeMenu(pointAnchor(50, 400), { width: 100, height: 600 }, view)).toEqual({ left: 50, top: 820 - M - 600, maxHeight: null });
    expect(placeMenu(pointAnchor(50, 400), { width: 100, height: 2000 }, view)).toEqual({ left: 50, top: M, maxHeight: 820 - 2 * M });
  });

  it("moves a shown menu by the shift from where its style put it, and lets it scroll when cut", () => {
    // A menu drawn at (1200, 700) whose positioned parent is offset: the shift is what counts.
    const style: Record<string, string> = { translate: "", maxHeight: "", overflowY: "" };
    let height = 300;
    const el = {
      style,
      getBoundingClientRect: () => ({ left: 1200, top: 700, right: 1400, bottom: 700 + height, width: 200, height }),
    } as unknown as HTMLElement;
    const view = { left: 0, top: 0, width: 1280, height: 820 };
    fitMenu(el, pointAnchor(1200, 700), view);
    expect(style.translate).toBe(`${-200}px ${-300}px`);
    expect(style.maxHeight).toBe("");
    // Placed again (a new render): the earlier shift is cleared first, not added to.
    fitMenu(el, pointAnchor(1200, 700), view);
    expect(style.translate).toBe(`${-200}px ${-300}px`);
    height = 1000;
    fitMenu(el, pointAnchor(1200, 700), view);
    expect(style.maxHeight).toBe(`${820 - 2 * M}px`);
    expect(style.overflowY).toBe("auto");
    expect(style.translate).toBe(`${-200}px ${M - 700}px`);
  });

  // A popover held by its bottom edge (it rises from a field): cutting its height moves its top
  // down, which the shift must allow for. Its room is the part of the window it can be seen in:
  // here a pane body from y 67, under the pane's header.
  it.each([
    { what: "in the whole window", area: { left: 0, top: 0, width: 1024, height: 480 } },
    { what: "in a pane body below its header", area: { left: 820, top: 67, width: 200, height: 408 } },
  ])("a rising popover cut to the room above its field is seen whole and never over the field, $what", ({ area }) => {
    const field = { left: 829, right: 1009, top: 188, bottom: 475 };
    const natural = 260;
    const style: Record<string, string> = { translate: "", maxHeight: "", overflowY: "" };
    const el = {
      style,
      getBoundingClientRect: () => {
        const height = style.maxHeight ? Math.min(natural, parseFloat(style.maxHeight)) : natural;
        return { left: field.left, right: field.right, top: field.top - height, bottom: field.top, width: field.right - field.left, height };
      },
    } as unknown as HTMLElement;
    fitMenu(el, { ...field, rises: true }, area);
    const [, dy] = (style.translate ?? "").split(" ").map(parseFloat);
    const box = el.getBoundingClientRect();
    const top = box.top + (dy ?? 0);
    expect(style.maxHeight).toBe(`${field.top - area.top - M}px`);
    expect(top).toBe(area.top + M);
    expect(top + box.height).toBe(field.top);
  });
});
