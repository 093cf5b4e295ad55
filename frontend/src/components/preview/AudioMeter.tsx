// A stereo peak meter: two bars and a clip indicator. The bars are written straight to the
// elements on every display frame, never through React state, so meters at display rate cause no
// re-render storms.
import { useEffect, useRef } from "react";
import { cn } from "../../lib/cn";
import { CLIP_THRESHOLD, clearClipIndicators, meterFraction, subscribeMeter } from "../../preview/meter";
import "./preview.css";

export interface AudioMeterProps {
  channel: string;
  label: string;
  orientation?: "vertical" | "horizontal";
  className?: string;
}

export function AudioMeter({ channel, label, orientation = "vertical", className }: AudioMeterProps) {
  const fills = [useRef<HTMLDivElement>(null), useRef<HTMLDivElement>(null)];
  const peaks = [useRef<HTMLDivElement>(null), useRef<HTMLDivElement>(null)];
  const clip = useRef<HTMLButtonElement>(null);
  const horizontal = orientation === "horizontal";

  useEffect(
    () =>
      subscribeMeter(channel, (m) => {
        [m.left, m.right].forEach((s, i) => {
          const f = fills[i]!.current;
          const p = peaks[i]!.current;
          const pct = (meterFraction(s.db) * 100).toFixed(1) + "%";
          if (f) {
            if (horizontal) f.style.width = pct;
            else f.style.height = pct;
          }
          if (p) {
            const pf = meterFraction(s.peakDb);
            p.style.display = pf > 0 ? "block" : "none";
            if (horizontal) p.style.left = (pf * 100).toFixed(1) + "%";
            else p.style.bottom = (pf * 100).toFixed(1) + "%";
          }
        });
        const c = clip.current;
        if (c) {
          const on = m.left.clipped || m.right.clipped;
          c.style.opacity = on ? "1" : "0.25";
          c.dataset.clipped = on ? "true" : "false";
        }
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [channel, horizontal],
  );

  return (
    <div className={cn("audio-meter", horizontal ? "horizontal" : "vertical", className)}>
      {(["left", "right"] as const).map((side, i) => (
        <div key={side} className="meter-bar" role="meter" aria-label={`${label} ${side}`} aria-valuemin={-60} aria-valuemax={0}>
          <div className="meter-fill" ref={fills[i]} />
          <div className="meter-peak" ref={peaks[i]} style={{ display: "none" }} />
        </div>
      ))}
      <button
        type="button"
        ref={clip}
        className="meter-clip"
        data-clipped="false"
        aria-label={`${label} clip indicator`}
        title={`Clipping over ${CLIP_THRESHOLD} — click to reset`}
        onClick={() => clearClipIndicators()}
      />
    </div>
  );
}
