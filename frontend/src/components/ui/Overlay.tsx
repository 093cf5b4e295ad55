// The shell every small dialog sits in: a dim backdrop above all panels and a centred card.
// Escape anywhere, or a press on the backdrop outside the card, calls onClose; with `modal` the
// card can only be left through its own buttons.
import { useEffect, useId, useRef, type ReactNode } from "react";
import { cn } from "../../lib/cn";

export interface OverlayProps {
  title: string;
  onClose?: () => void;
  children: ReactNode;
  /** Ignore Escape and presses outside the card. */
  modal?: boolean;
  /** Accessible name of the dialog, when it differs from the title. */
  label?: string;
  width?: number;
  className?: string;
}

// Open overlays, oldest first: only the newest one answers Escape, so closing a question does
// not also close the dialog that asked it.
const openOverlays: number[] = [];
let nextOverlay = 1;

export function Overlay({ title, onClose, children, modal, label, width, className }: OverlayProps) {
  const titleId = useId();
  const card = useRef<HTMLDivElement>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useEffect(() => {
    const me = nextOverlay++;
    openOverlays.push(me);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || openOverlays.at(-1) !== me) return;
      e.stopPropagation();
      if (!modal) latestClose.current?.();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      openOverlays.splice(openOverlays.indexOf(me), 1);
    };
  }, [modal]);

  useEffect(() => {
    // Focus the first field, else the card, so keys reach the dialog and not the page behind.
    const el = card.current;
    if (!el || el.contains(document.activeElement)) return;
    const first = el.querySelector<HTMLElement>("[autofocus], input, textarea, select");
    (first ?? el).focus();
  }, []);

  return (
    <div
      className="overlay-backdrop"
      onPointerDown={(e) => {
        if (!modal && e.target === e.currentTarget) onClose?.();
      }}
    >
      <div
        ref={card}
        className={cn("overlay-card", className)}
        role="dialog"
        aria-modal="true"
        {...(label ? { "aria-label": label } : { "aria-labelledby": titleId })}
        tabIndex={-1}
        style={width ? { width } : undefined}
      >
        <div className="overlay-title" id={titleId}>
          {title}
        </div>
        <div className="overlay-body">{children}</div>
      </div>
    </div>
  );
}

/** The row of buttons at the foot of a dialog, right-aligned. */
export function DialogActions({ children }: { children: ReactNode }) {
  return <div className="dialog-actions">{children}</div>;
}
