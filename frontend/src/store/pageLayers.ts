// Page layers open above the panels: dialogs and the menu bar's menus. In the editor's window the
// monitor's playing picture is painted by the window over the page, so while one of these is open
// the picture stays on the page's own canvas, underneath it.
import { useEffect } from "react";
import { create } from "zustand";

export const usePageLayers = create<{ open: number }>()(() => ({ open: 0 }));

/** Counts the calling component as a layer above the panels while `active`. */
export function useAbovePanels(active = true): void {
  useEffect(() => {
    if (!active) return;
    usePageLayers.setState((s) => ({ open: s.open + 1 }));
    return () => usePageLayers.setState((s) => ({ open: s.open - 1 }));
  }, [active]);
}
