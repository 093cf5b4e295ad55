// The messages between the main thread and the preview worker. The plan is sent only when it
// changed; playback and scrubbing send a single number ("seek").
import type { RenderPlan, SourceColour } from "./plan";
import type { TextLayer } from "./scene";

/** How long a capture waits in the worker for a whole picture before it is answered with none. */
export const CAPTURE_WAIT_MS = 10_000;

export type PreviewInbound =
  | { type: "init"; canvas: OffscreenCanvas }
  // `intent`: the number of the page's gesture that set the playhead (for "view": the one that
  // played or paused); a pause's answer from the window lands only when no newer one came.
  | { type: "render"; plan: RenderPlan; time: number; urls: Record<string, string>; colours?: Record<string, SourceColour>; intent?: number }
  | { type: "seek"; time: number; intent?: number }
  // The monitor's displayed size in device pixels, and whether the playhead is running.
  | { type: "view"; w: number; h: number; playing: boolean; intent?: number }
  // Answered from the first whole picture drawn on the canvas (`captured`), or with an error.
  | { type: "capture"; requestId: number; maxEdge?: number }
  // In the editor's window: where its native monitor surface takes the playback pictures (the
  // page's own socket address; none outside the window) and the picture's box in CSS pixels.
  // `softwareGl`: the window knows its GL draws on the CPU where WebGL does not say so. The
  // project's id lets the window compose the playing pictures itself.
  | { type: "host"; url: string | null; box: { x: number; y: number; w: number; h: number }; softwareGl: boolean; projectId: string | null }
  // A caption's picture as straight-alpha RGBA bytes (none when it could not be drawn). Bytes rather
  // than a bitmap: one web view's bitmaps reach the GPU without their transparency.
  | { type: "textPixels"; key: string; pixels?: { w: number; h: number; data: Uint8Array } };

export type PreviewOutbound =
  // A picture was drawn for the playhead at `time`; `complete` when every layer had its own
  // picture for it (no video frame or image still on its way). `blank` when nothing is on its way
  // any more but some layer is left out, as its source cannot be decoded there: not complete.
  | { type: "rendered"; time: number; complete: boolean; blank?: boolean }
  | { type: "needText"; key: string; layer: TextLayer }
  | { type: "error"; message: string }
  // A worker's own console is not shown by every web view: its warnings travel to the page's.
  | { type: "log"; message: string }
  | { type: "captured"; requestId: number; bytes?: Uint8Array; error?: string }
  | { type: "dims"; source: string; w: number; h: number }
  | { type: "stalled"; stalled: boolean }
  // In the editor's window: pictures of the window's own lie over the canvas (true; the page then
  // paints the picture's place in the key colour, so that whatever it draws over the box is
  // painted over those pictures), or the canvas shows the picture again (false).
  | { type: "surface"; covering: boolean }
  // In the editor's window, after the pause made as intent `intent`: the time of the picture the
  // window left on the surface, where the playhead is to land unless a newer intent came.
  | { type: "pausedAt"; time: number; intent: number };
