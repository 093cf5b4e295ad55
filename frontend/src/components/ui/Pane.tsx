// The chrome of a top-level pane (a 32-pixel header with the title, actions and an optional hide
// button) and the collapsible sections inside panes.
import { useEffect, useState, type ReactNode } from "react";
import { cn } from "../../lib/cn";
import { getJsonPref, setPref } from "../../store/prefs";

export interface PaneProps {
  title: string;
  actions?: ReactNode;
  onHide?: () => void;
  children?: ReactNode;
  className?: string;
  bodyClassName?: string;
}

export function Pane({ title, actions, onHide, children, className, bodyClassName }: PaneProps) {
  return (
    <section className={cn("pane", className)} aria-label={title}>
      <header className="pane-header">
        <span className="pane-title">{title}</span>
        <span className="pane-actions">{actions}</span>
        {onHide && (
          <button
            type="button"
            className="pane-hide"
            title={`Hide ${title}`}
            aria-label={`hide ${title}`}
            onClick={onHide}
          >
            ×
          </button>
        )}
      </header>
      <div className={cn("pane-body", bodyClassName)}>{children}</div>
    </section>
  );
}

const SECTIONS_KEY = "tavro-sections-v1";

function storedSections(): Record<string, boolean> {
  const stored = getJsonPref(SECTIONS_KEY);
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return {};
  const out: Record<string, boolean> = {};
  for (const [k, v] of Object.entries(stored as Record<string, unknown>)) {
    if (typeof v === "boolean") out[k] = v;
  }
  return out;
}

export interface PaneSectionProps {
  title: string;
  id?: string;
  defaultOpen?: boolean;
  actions?: ReactNode;
  children?: ReactNode;
}

export function PaneSection({ title, id, defaultOpen = true, actions, children }: PaneSectionProps) {
  const [open, setOpen] = useState(() => {
    if (id === undefined) return defaultOpen;
    return storedSections()[id] ?? defaultOpen;
  });

  // Every change, and the first display, writes the whole map back with this section's state.
  useEffect(() => {
    if (id === undefined) return;
    const sections = storedSections();
    if (sections[id] === open) return;
    void setPref(SECTIONS_KEY, JSON.stringify({ ...sections, [id]: open }));
  }, [id, open]);

  return (
    <div className="pane-section" data-open={open}>
      <div className="pane-section-header">
        <button type="button" className="pane-section-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          <span className="triangle" aria-hidden="true">
            {open ? "▾" : "▸"}
          </span>
          {title}
        </button>
        {actions && <span className="pane-actions">{actions}</span>}
      </div>
      {open && <div className="pane-section-body">{children}</div>}
    </div>
  );
}
