// The messages between the main thread and the preview worker. The plan is sent only when it
// changed; playback and scrubbing send a single number ("seek").
import type { RenderPlan } from "./plan";
import type { TextLayer } from "./scene";

export type PreviewInbound =
  | { type: "init"; canvas: OffscreenCanvas }
  | { type: "render"; plan: RenderPlan; time: number; urls: Record<string, string> }
  | { type: "seek"; time: number }
  | { type: "capture"; requestId: number; maxEdge?: number }
  | { type: "textBitmap"; key: string; bitmap?: ImageBitmap };

export type PreviewOutbound =
  | { type: "rendered"; time: number }
  | { type: "needText"; key: string; layer: TextLayer }
  | { type: "error"; message: string }
  // A worker's own console is not shown by every web view: its warnings travel to the page's.
  | { type: "log"; message: string }
  | { type: "captured"; requestId: number; bytes?: Uint8Array; error?: string }
  | { type: "dims"; source: string; w: number; h: number }
  | { type: "stalled"; stalled: boolean };
