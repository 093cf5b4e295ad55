// The audio a clip actually plays, drawn behind it on the timeline: peaks of the same conformed
// window the preview plays, never of the whole source. Decorative: every failure draws nothing.
import { useEffect, useState } from "react";
import { conformAudio } from "../../preview/engineApi";
import { computePeaks, peaksToPath } from "../../preview/meter";

const BUCKETS = 400;
const cache = new Map<string, number[]>();

export interface ClipWaveformProps {
  projectId: string | null;
  source: string;
  inSec: number;
  outSec: number;
}

export function ClipWaveform({ projectId, source, inSec, outSec }: ClipWaveformProps) {
  const key = `${projectId}\u0000${source}\u0000${inSec}\u0000${outSec}`;
  const [peaks, setPeaks] = useState<number[] | null>(() => cache.get(key) ?? null);

  useEffect(() => {
    if (!projectId || !source) return;
    const hit = cache.get(key);
    if (hit) {
      setPeaks(hit);
      return;
    }
    let live = true;
    (async () => {
      const w = await conformAudio(projectId, source, inSec, outSec);
      if (!w.url) return;
      const res = await fetch(w.url);
      if (!res.ok) return;
      const ctx = new OfflineAudioContext(1, 1, 48000);
      const buf = await ctx.decodeAudioData(await res.arrayBuffer());
      const p = computePeaks(buf.getChannelData(0), BUCKETS);
      cache.set(key, p);
      if (live) setPeaks(p);
    })().catch(() => undefined);
    return () => {
      live = false;
    };
  }, [key, projectId, source, inSec, outSec]);

  if (!peaks) return null;
  return (
    <svg className="clip-waveform" viewBox={`0 0 ${BUCKETS} 100`} preserveAspectRatio="none" aria-hidden="true">
      <path d={peaksToPath(peaks, 100)} fill="rgba(140, 190, 255, 0.45)" />
    </svg>
  );
}
