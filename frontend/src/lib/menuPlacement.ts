// Where a menu or popover goes so that all of it lies inside the window. A menu opens after its
// anchor (right of and below the pointer, or below the button it drops from); where that runs past
// the window's edge it opens the other way (left of or above the anchor), and where neither way
// fits it is moved in as far as needed. A menu taller than the window is cut to the window's height
// and scrolls. A popover that rises from a field (the chat's mention picker over its composer) opens
// above it, else below it, and never covers it: where neither side holds it whole, it is cut to the
// larger side and scrolls. The window here is the part of it the menu can be seen in: a popover
// inside a pane is hidden outside the pane's body.

/** The anchor in window coordinates: a point (a pointer) or the box a menu drops from. */
export interface AnchorBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
  /** A popover rising from the box, a field it must not cover, rather than a menu dropping from it. */
  rises?: boolean;
}

export interface Placement {
  left: number;
  top: number;
  /** Set when the menu is taller than its room allows: its height, which then scrolls. */
  maxHeight: number | null;
}

/** Room kept between a menu and the window's edge. */
export const MENU_MARGIN = 4;

export function pointAnchor(x: number, y: number): AnchorBox {
  return { left: x, top: y, right: x, bottom: y };
}

/** One axis: opens at `open`, or else ends at `flipEnd`, or else is moved inside [margin, limit - margin]. */
function fitAxis(open: number, flipEnd: number, size: number, limit: number, margin: number): number {
  if (open + size <= limit - margin) return Math.max(margin, open);
  if (flipEnd - size >= margin) return Math.min(flipEnd, limit - margin) - size;
  return Math.max(margin, limit - margin - size);
}

/** The vertical axis of a popover rising from a field: above, else below, else cut to the larger side. */
function riseFrom(anchor: AnchorBox, height: number, limit: number, margin: number): { top: number; maxHeight: number | null } {
  const ends = Math.min(anchor.top, limit - margin);
  const starts = Math.max(anchor.bottom, margin);
  const above = Math.max(0, ends - margin);
  const below = Math.max(0, limit - margin - starts);
  if (height <= above) return { top: ends - height, maxHeight: null };
  if (height <= below) return { top: starts, maxHeight: null };
  return above >= below ? { top: margin, maxHeight: above } : { top: starts, maxHeight: below };
}

export function placeMenu(anchor: AnchorBox, size: { width: number; height: number }, view: { width: number; height: number }, margin = MENU_MARGIN): Placement {
  const left = fitAxis(anchor.left, anchor.right, size.width, view.width, margin);
  if (anchor.rises) return { left, ...riseFrom(anchor, size.height, view.height, margin) };
  const room = Math.max(0, view.height - 2 * margin);
  const height = Math.min(size.height, room);
  return {
    left,
    top: fitAxis(anchor.bottom, anchor.top, height, view.height, margin),
    maxHeight: size.height > room ? room : null,
  };
}

/** The part of the window a menu can be seen in, in window coordinates. */
export interface ViewArea {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Where `el` can be seen: the window, less what its clipping ancestors hide. A popover placed in a
 * pane (positioned absolutely, not fixed) is cut off where it leaves the pane's scrolling body,
 * under the pane's header, though it is still inside the window.
 */
export function visibleArea(el: HTMLElement): ViewArea {
  let left = 0;
  let top = 0;
  let right = window.innerWidth;
  let bottom = window.innerHeight;
  // Only the boxes its containing block lies in clip it (a fixed menu has none).
  for (let p = el.offsetParent; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (style.overflowX === "visible" && style.overflowY === "visible") continue;
    const r = p.getBoundingClientRect();
    left = Math.max(left, r.left);
    top = Math.max(top, r.top);
    right = Math.min(right, r.right);
    bottom = Math.min(bottom, r.bottom);
  }
  return { left, top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
}

/**
 * Moves `el` (a shown menu, positioned fixed or absolute) to where `placeMenu` puts it within
 * `view`, by a shift from where its own style puts it, so that any positioned ancestor is allowed
 * for.
 */
export function fitMenu(el: HTMLElement, anchor: AnchorBox, view: ViewArea = visibleArea(el)) {
  el.style.translate = "";
  el.style.maxHeight = "";
  el.style.overflowY = "";
  const natural = el.getBoundingClientRect();
  const inView = { ...anchor, left: anchor.left - view.left, right: anchor.right - view.left, top: anchor.top - view.top, bottom: anchor.bottom - view.top };
  const at = placeMenu(inView, { width: natural.width, height: natural.height }, view);
  let box = natural;
  if (at.maxHeight !== null) {
    el.style.maxHeight = `${at.maxHeight}px`;
    el.style.overflowY = "auto";
    // Cut, a popover held by its bottom edge (one rising from a field) has its top moved down.
    box = el.getBoundingClientRect();
  }
  const dx = view.left + at.left - box.left;
  const dy = view.top + at.top - box.top;
  if (dx !== 0 || dy !== 0) el.style.translate = `${dx}px ${dy}px`;
}
