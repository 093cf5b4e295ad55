// The engine's preview payload: the render plan of one timeline revision (every time in seconds),
// a fetchable address per source, and the audio schedule. The engine publishes it on every
// timeline change (`preview_plan`) and answers it on request (`preview_plan_get`).

export interface PlanTransition {
  kind: string;
  durSec: number;
  expr?: string;
}

export interface PlanVisibility {
  inSec: number;
  outSec: number;
  holdSec: number;
}

export interface PlanColorBox {
  color: string;
  opacity: number;
  paddingPx: number;
}

export interface PlanText {
  text: string;
  font: string;
  sizePx: number;
  color: string;
  align: string;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  weight: number | null;
  spacingPx: number;
  fadeInMs: number;
  fadeOutMs: number;
  entranceMotion: { kind: string; ms: number } | null;
  outline: { widthPx: number; color: string } | null;
  shadow: { depthPx: number; color: string } | null;
  box: PlanColorBox | null;
  cxPx: number;
  cyPx: number;
  wPx: number;
  hPx: number;
  chunks?: { text: string; relInSec: number; relOutSec: number; emphasis: boolean }[] | null;
  emphasis?: { kind: string; color: string; scalePct: number } | null;
  karaoke?: { word: string; durCs: number }[] | null;
  karaokeReveal?: boolean;
}

export interface PlanMedia {
  fit: string;
  blend: string;
  crop: { left: number; right: number; top: number; bottom: number };
  flip: { h: boolean; v: boolean };
  color?: unknown;
  effects?: unknown;
  glow?: unknown;
  opacity?: unknown;
  rotate?: unknown;
}

export interface PlanClip {
  kind: string;
  clipRef: Record<string, unknown>;
  trackZ: number;
  srcTrackId: string;
  srcClipId: string;
  transition: PlanTransition | null;
  visibility: PlanVisibility;
  text: PlanText | null;
  media: PlanMedia;
}

export interface RenderPlan {
  canvas: { w: number; h: number; fps: number };
  durationSec: number;
  clips: PlanClip[];
}

export interface AudioEntry {
  trackId: string;
  source: string;
  startSec: number;
  endSec: number;
  srcInSec: number;
  srcOutSec: number;
  volume: number;
  volumeCurve: [number, number][];
  speed: number;
  loop: boolean;
  stretch: boolean;
  fadeInSec: number;
  fadeOutSec: number;
}

/** The canvas a monitor assumes before a project says otherwise (portrait 1080 x 1920). */
export const DEFAULT_CANVAS = { w: 1080, h: 1920 } as const;

/**
 * The moment whose picture shows at `sec`: the playhead rests at the timeline's end after End or
 * a play into it, where no clip covers the moment (clips end before their out point); the picture
 * there is the last frame's, as the export's and the window's are.
 */
export function pictureMoment(sec: number, durationSec: number, fps: number): number {
  const rate = fps > 0 ? fps : 30;
  const frames = Math.round(durationSec * rate);
  if (!(frames >= 1) || !(sec >= frames / rate)) return sec;
  return (frames - 1) / rate;
}

export interface PreviewPayload {
  projectId: string;
  revision: number;
  plan: RenderPlan;
  urls: Record<string, string>;
  /** How each video's played file is coded, where the engine knows it. */
  colours?: Record<string, SourceColour>;
  audio: AudioEntry[];
}

/** A video file's matrix ("bt709", "bt601", "bt2020", "fcc", "smpte240m") and range. */
export interface SourceColour {
  matrix: string;
  fullRange: boolean;
}

/** The distinct picture sources of a plan (image and video clips), in first-seen order. */
export function planSources(plan: RenderPlan | null | undefined): string[] {
  const out: string[] = [];
  if (!plan) return out;
  for (const c of plan.clips) {
    if (c.kind !== "image" && c.kind !== "video") continue;
    const ref = c.clipRef.media_ref;
    if (typeof ref === "string" && ref !== "" && !out.includes(ref)) out.push(ref);
  }
  return out;
}

/** Only addresses of the editor's own asset server are admitted into the scene. */
export function isAssetUrl(url: unknown): url is string {
  return typeof url === "string" && url.startsWith("/asset/") && !url.includes("..");
}
