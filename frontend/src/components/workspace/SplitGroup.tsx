// A resizable split whose sizes are remembered in the engine's preferences under
// `panel-layout:<group id>`. A group whose panels can be hidden keeps one layout per set of shown
// panels, so hiding and showing a pane restores the sizes each arrangement had.
import { useMemo, type ReactNode } from "react";
import { Group, Separator, type Layout } from "react-resizable-panels";
import { getJsonPref, setPref } from "../../store/prefs";

export const PANEL_LAYOUT_PREFIX = "panel-layout:";

type StoredLayouts = Record<string, Layout>;

function storedLayouts(groupId: string): StoredLayouts {
  const stored = getJsonPref(PANEL_LAYOUT_PREFIX + groupId);
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return {};
  return stored as StoredLayouts;
}

function isLayoutFor(layout: unknown, panelIds: readonly string[]): layout is Layout {
  if (layout === null || typeof layout !== "object") return false;
  const entries = layout as Record<string, unknown>;
  return panelIds.every((id) => typeof entries[id] === "number" && Number.isFinite(entries[id]));
}

export interface SplitGroupProps {
  id: string;
  orientation: "horizontal" | "vertical";
  /** The ids of the panels shown now, in order. */
  panelIds: readonly string[];
  className?: string;
  children: ReactNode;
}

export function SplitGroup({ id, orientation, panelIds, className, children }: SplitGroupProps) {
  const arrangement = panelIds.join(",");
  const defaultLayout = useMemo(() => {
    const layout = storedLayouts(id)[arrangement];
    return isLayoutFor(layout, panelIds) ? layout : undefined;
    // The stored sizes are read when the arrangement (or the group) changes, not on every write.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, arrangement]);

  return (
    <Group
      // A new arrangement is a new group for the split facility, with its own remembered sizes.
      key={arrangement}
      id={id}
      orientation={orientation}
      className={className}
      defaultLayout={defaultLayout}
      onLayoutChanged={(layout, meta) => {
        if (!meta.isUserInteraction) return;
        const sizes = meta.requestedLayout ?? layout;
        void setPref(PANEL_LAYOUT_PREFIX + id, JSON.stringify({ ...storedLayouts(id), [arrangement]: sizes }));
      }}
    >
      {children}
    </Group>
  );
}

/** The 4-pixel handle between two panels. */
export function ResizeHandle({ id }: { id?: string }) {
  return <Separator className="resize-handle" {...(id ? { id } : {})} />;
}
