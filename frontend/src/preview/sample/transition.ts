// Transition progress and on-screen windows, the twins of the engine's rules (same case tables).
//
//        prev |==========|                 an incoming transition of d seconds is centred on the
//        clip            |==========|      cut: the clip is drawn from tin - d/2, showing its
//                   [....^....]            first frame until tin; the previous clip holds its
//                       tin                last frame until its plan `holdSec` runs out.

/** rel / d clamped to 0..1 for rel in [0, d]; null outside it or without a positive duration. */
export function transitionProgress(duration: number, rel: number): number | null {
  if (!(duration > 0) || rel < 0 || rel > duration) return null;
  return Math.min(1, Math.max(0, rel / duration));
}

// Frame times are multiples of 1/fps; this keeps a time computed in seconds from missing the
// frame it lands on by a rounding error.
const EPS = 1e-6;

/** Whether a clip is drawn at time t (seconds) given its window, hold and incoming transition. */
export function onScreen(inSec: number, outSec: number, holdSec: number, transitionSec: number, t: number): boolean {
  const leadIn = transitionSec > 0 ? transitionSec / 2 : 0;
  return t >= inSec - leadIn - EPS && t < outSec + holdSec - EPS;
}
