// A numeric field: drag sideways to scrub, click to type. A drag commits once, on release, and a
// typed value on Enter or blur, because every commit is an undo entry.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { followPointer } from "../timeline/gestures";

export interface ScrubInputProps {
  value: number;
  onChange(value: number): void;
  step?: number;
  min?: number;
  max?: number;
  precision?: number;
  suffix?: string;
  className?: string;
  "aria-label": string;
}

export function clampValue(v: number, min?: number, max?: number): number {
  let out = v;
  if (min !== undefined) out = Math.max(min, out);
  if (max !== undefined) out = Math.min(max, out);
  return out;
}

/**
 * Runs `flush` (its latest version) when the component unmounts: a field whose typed value is
 * still open writes it then, since a press on the timeline keeps the focus and no blur comes.
 */
export function useFlushOnUnmount(flush: () => void): void {
  const latest = useRef(flush);
  latest.current = flush;
  useEffect(() => () => latest.current(), []);
}

export function ScrubInput(props: ScrubInputProps) {
  const { value, step = 1, min, max, precision = 0, suffix = "" } = props;
  const [live, setLive] = useState<number | null>(null);
  const [typing, setTyping] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  // Enter and the blur that follows it are one commit, not two.
  const finished = useRef(false);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    if (typing !== null) input.current?.select();
  }, [typing !== null]);

  const commit = (v: number) => {
    const p = latest.current;
    const next = clampValue(Number.isFinite(v) ? v : p.value, p.min, p.max);
    // Writing the value the field already holds would be an undo entry that changes nothing.
    if (next !== p.value) p.onChange(next);
  };

  useFlushOnUnmount(() => {
    if (typing === null || finished.current) return;
    finished.current = true;
    commit(Number.parseFloat(typing));
  });

  const onDown = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const startValue = value;
    let dragged = false;
    let current: number | null = null;
    followPointer(e.pointerId, {
      move: (ev) => {
        const dx = ev.clientX - startX;
        if (Math.abs(dx) > 2) dragged = true;
        if (!dragged) return;
        current = clampValue(startValue + dx * step, min, max);
        setLive(current);
      },
      end: (_ev, committed) => {
        setLive(null);
        if (dragged && current !== null) {
          if (committed) commit(current);
        } else if (committed) {
          finished.current = false;
          setTyping(String(Number(latest.current.value.toFixed(precision))));
        }
      },
    });
  };

  if (typing !== null) {
    const finish = (save: boolean) => {
      if (finished.current) return;
      finished.current = true;
      const text = typing;
      setTyping(null);
      if (save) commit(Number.parseFloat(text));
    };
    return (
      <input
        ref={input}
        autoFocus
        className={`scrub-input typing ${props.className ?? ""}`}
        aria-label={props["aria-label"]}
        value={typing}
        onChange={(e) => setTyping(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") finish(true);
          else if (e.key === "Escape") finish(false);
        }}
        onBlur={() => finish(true)}
      />
    );
  }
  const shown = live ?? value;
  return (
    <div
      role="spinbutton"
      tabIndex={0}
      aria-label={props["aria-label"]}
      aria-valuenow={shown}
      aria-valuemin={min}
      aria-valuemax={max}
      className={`scrub-input ${props.className ?? ""}`}
      onPointerDown={onDown}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          finished.current = false;
          setTyping(String(Number(value.toFixed(precision))));
        }
      }}
    >
      {shown.toFixed(precision)}
      {suffix}
    </div>
  );
}
