// The level axis of the volume line drawn over audio clips: a linear gain (the unit of a clip's
// `volume`), 2 at the band's top, 0 at its bottom, unity in the middle. The drawn line, its key
// handles and the value a drag commits all go through these two, so a handle never leaves the line.
export const MAX_BAND_GAIN = 2;

/** The fraction from the band's top where a gain sits. */
export function bandFrac(gain: number): number {
  const g = Number.isFinite(gain) ? gain : 1;
  return 1 - Math.min(MAX_BAND_GAIN, Math.max(0, g)) / MAX_BAND_GAIN;
}

/** The gain at a fraction from the band's top. */
export function bandGain(frac: number): number {
  const f = Number.isFinite(frac) ? frac : 0;
  return (1 - Math.min(1, Math.max(0, f))) * MAX_BAND_GAIN;
}

/** A fade's length in frames, whole and within the clip. */
export function clampFadeFrames(frames: number, clipLen: number): number {
  const len = Math.max(0, clipLen);
  return Math.min(len, Math.max(0, Math.round(Number.isFinite(frames) ? frames : 0)));
}

/** The longest span a clip may occupy from where its source window starts; null when unbounded. */
export function maxSpanFrames(totalFrames: number | null, sourceIn: number, speed: number): number | null {
  if (totalFrames === null || !(totalFrames > 0)) return null;
  const rate = speed > 0 ? speed : 1;
  return Math.max(1, Math.floor(Math.max(0, totalFrames - Math.max(0, sourceIn)) / rate));
}
