// The vertical row-height bars at the right of the lanes: one per kind of row, the factor 0.5..3
// laid along the bar with the largest at the top. A press sets the factor where it lands and the
// bar follows the pointer until release; a double click puts the factor back to 1.
import type { PointerEvent as ReactPointerEvent } from "react";
import { followPointer } from "./gestures";

const MIN = 0.5;
const SPAN = 2.5;
const THUMB_H = 20;

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The factor under a pointer at `y` on a bar whose top and height are given. */
export function factorAt(y: number, barTop: number, barHeight: number): number {
  const f = barHeight > 0 ? clamp01((y - barTop) / barHeight) : 0.5;
  return MIN + (1 - f) * SPAN;
}

/** Where the thumb's centre sits, as a fraction of the bar's height from its top. */
export function thumbCentre(value: number): number {
  return 1 - clamp01((value - MIN) / SPAN);
}

export interface VZoomProps {
  icon: string;
  value: number;
  onChange: (factor: number) => void;
  kind: "video" | "audio";
}

export function VZoom({ icon, value, onChange, kind }: VZoomProps) {
  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const bar = e.currentTarget;
    const follow = (clientY: number) => {
      const r = bar.getBoundingClientRect();
      onChange(factorAt(clientY, r.top, r.height));
    };
    follow(e.clientY);
    followPointer(e.pointerId, {
      move: (ev) => follow(ev.clientY),
      end: () => undefined,
    });
  };
  return (
    <div className="tl-vzoom">
      <span className="tl-vzoom-icon" aria-hidden="true">
        {icon}
      </span>
      <div
        className="tl-vzoom-bar"
        role="slider"
        tabIndex={-1}
        aria-label={`${kind} track height`}
        aria-orientation="vertical"
        aria-valuemin={50}
        aria-valuemax={300}
        aria-valuenow={Math.round(value * 100)}
        title={`${kind} track height (double-click to reset)`}
        onPointerDown={onPointerDown}
        onDoubleClick={() => onChange(1)}
      >
        <div className="tl-vzoom-thumb" style={{ top: `calc(${thumbCentre(value) * 100}% - ${THUMB_H / 2}px)`, height: THUMB_H }} />
      </div>
    </div>
  );
}
