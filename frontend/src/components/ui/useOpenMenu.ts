// A menu or popover joins the open menus (lib/openMenus) while `shown`: it then has the keyboard,
// and a press outside `parts` (its own box, and the control or field it belongs to) closes it.
import { useLayoutEffect, useRef, type RefObject } from "react";
import { registerMenu } from "../../lib/openMenus";

export function useOpenMenu(shown: boolean, close: () => void, parts: readonly RefObject<HTMLElement | null>[], closesOnAnyKey = false) {
  const latest = useRef({ close, parts });
  latest.current = { close, parts };
  useLayoutEffect(() => {
    if (!shown) return;
    return registerMenu({
      owns: (target) => target instanceof Node && latest.current.parts.some((p) => p.current?.contains(target) === true),
      close: () => latest.current.close(),
      closesOnAnyKey,
    });
  }, [shown, closesOnAnyKey]);
}
