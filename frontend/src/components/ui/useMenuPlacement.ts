// Keeps a shown menu inside the window: placed on every render (its items may change while it is
// open) and again when the window is resized. The anchor is a box in window coordinates, or a
// function giving it when the menu is placed (the button a menu drops from, which may have moved).
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { fitMenu, type AnchorBox } from "../../lib/menuPlacement";

export type MenuAnchor = AnchorBox | (() => AnchorBox | null);

export function useMenuPlacement(ref: RefObject<HTMLElement | null>, anchor: MenuAnchor | null) {
  const latest = useRef(anchor);
  latest.current = anchor;
  const place = useRef(() => {
    const a = typeof latest.current === "function" ? latest.current() : latest.current;
    if (ref.current && a) fitMenu(ref.current, a);
  }).current;
  useLayoutEffect(place);
  const open = anchor !== null;
  useEffect(() => {
    if (!open) return;
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [open, place]);
}
