// The timeline document as the engine publishes it (frames throughout). Only the members the
// editor reads are typed; everything else travels through untouched.
export interface Keyframe {
  t: number;
  v: number;
  ease?: string;
  [key: string]: unknown;
}

export type Animatable = number | Keyframe[];

export interface Clip {
  id?: string;
  kind?: string;
  media_ref?: string;
  source_in?: number;
  source_out?: number;
  timeline_in?: number;
  timeline_out?: number;
  speed?: number;
  transform?: {
    position?: { x?: Animatable; y?: Animatable; [key: string]: unknown };
    scale?: Animatable;
    scale_x?: Animatable;
    scale_y?: Animatable;
    [key: string]: unknown;
  };
  fit?: string;
  rotate?: Animatable;
  opacity?: Animatable;
  volume?: Animatable;
  crop?: { left?: number; right?: number; top?: number; bottom?: number };
  color?: { brightness?: number; contrast?: number; saturation?: number; gamma?: number } | null;
  transition_in?: { kind?: string; duration?: number; expr?: string } | null;
  fade?: { in?: number; out?: number };
  text?: string;
  content?: unknown;
  style?: { font?: string; size?: number; color?: string; align?: string; [key: string]: unknown };
  link_group?: string;
  disabled?: boolean;
  [key: string]: unknown;
}

export interface Track {
  id?: string;
  kind?: string;
  z?: number;
  clips: Clip[];
  mute?: boolean;
  hidden?: boolean;
  locked?: boolean;
  solo?: boolean;
  sync_locked?: boolean;
  [key: string]: unknown;
}

export interface Timeline {
  canvas?: { width?: number; height?: number; fps?: number };
  tracks: Track[];
  [key: string]: unknown;
}

/** The canvas frame rate, 30 when absent. */
export function fpsOf(timeline: Timeline | null | undefined): number {
  const fps = timeline?.canvas?.fps;
  return typeof fps === "number" && fps > 0 ? fps : 30;
}

export function findClip(
  timeline: Timeline | null | undefined,
  clipId: string,
): { clip: Clip; track: Track; index: number } | null {
  if (!timeline) return null;
  for (const track of timeline.tracks) {
    const index = track.clips.findIndex((c) => c.id === clipId);
    if (index >= 0) return { clip: track.clips[index]!, track, index };
  }
  return null;
}
