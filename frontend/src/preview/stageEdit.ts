// What one stage gesture writes: the property patch for a move, scale, rotation or crop. Every
// value goes through one rule: a keyframed property gets a key at the clip-relative frame, a plain
// one is overwritten, so a drag never flattens an animation.
import { isAnimated, upsertKeyframe } from "../lib/timeline/anim";
import type { Animatable, Clip } from "../lib/timeline/types";
import type { Crop, NormBox } from "./stageGeometry";

function rec(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

/** The stored value replaced by `v`: a key at `frame` for a keyframe list, else `v` itself. */
export function writeAnimated(stored: unknown, frame: number, v: number): Animatable {
  return isAnimated(stored) ? upsertKeyframe(stored, frame, v) : v;
}

export type StageWrite =
  | { kind: "move"; box: NormBox }
  | { kind: "scale"; box: NormBox }
  | { kind: "rotate"; degrees: number }
  | { kind: "crop"; crop: Crop };

/**
 * The top-level property patch of one gesture on `clip` at clip-relative frame `frame`. `box` is
 * the final transform box (not the picture box). Members of `transform` not written stay as stored.
 */
export function stagePatch(clip: Clip, frame: number, write: StageWrite): Record<string, unknown> {
  switch (write.kind) {
    case "rotate":
      return { rotate: writeAnimated(clip.rotate, frame, write.degrees) };
    case "crop":
      return { crop: { ...rec(clip.crop), ...write.crop } };
    case "move":
    case "scale": {
      const t = rec(clip.transform);
      const pos = rec(t.position);
      const next: Record<string, unknown> = {
        ...t,
        position: { ...pos, x: writeAnimated(pos.x, frame, write.box.cx), y: writeAnimated(pos.y, frame, write.box.cy) },
      };
      if (write.kind === "scale") {
        // An axis without its own value reads `scale`, so its keys start from there.
        next.scale_x = writeAnimated(t.scale_x ?? t.scale, frame, write.box.w);
        next.scale_y = writeAnimated(t.scale_y ?? t.scale, frame, write.box.h);
      }
      return { transform: next };
    }
  }
}
