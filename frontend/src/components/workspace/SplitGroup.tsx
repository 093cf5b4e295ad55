// A resizable split whose sizes are remembered in the engine's preferences under
// `panel-layout:<group id>`. A group whose panels can be hidden keeps one layout per set of shown
// panels, so hiding and showing a pane restores the sizes each arrangement had. The group itself
// stays mounted across arrangements: the panels that stay shown (the program monitor with its
// playhead, its playback and its worker) must not start again because a neighbour came or went.
import { useMemo, type ReactNode } from "react";
import { Group, Separator, type Layout } from "react-resizable-panels";
import { getJsonPref, setPref } from "../../store/prefs";

export const PANEL_LAYOUT_PREFIX = "panel-layout:";

type StoredLayouts = Record<string, Layout>;

// A handle takes presses on its own 4 pixels only. The split facility would otherwise widen its
// grab zone to 10 pixels (20 for a touch screen), reaching into the panels beside it: a press on
// the timeline's first frames, flush against the library's handle, would resize the panels.
const HANDLE_GRAB_PX = { coarse: 4, fine: 4 };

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
  // The split facility takes the stored sizes of the arrangement when a panel comes or goes, unless
  // it has sizes of its own for that arrangement from earlier in this run.
  const defaultLayout = useMemo(() => {
    const layout = storedLayouts(id)[arrangement];
    return isLayoutFor(layout, panelIds) ? layout : undefined;
    // The stored sizes are read when the arrangement (or the group) changes, not on every write.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id, arrangement]);

  return (
    <Group
      id={id}
      orientation={orientation}
      resizeTargetMinimumSize={HANDLE_GRAB_PX}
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
