// The main-thread half of the live preview: holds the worker, turns plan and playhead changes into
// messages (the whole plan only when it is a new object, a single number otherwise), rasterises
// captions on request with the packaged faces, and answers thumbnail captures.
import type { RenderPlan, SourceColour } from "./plan";
import { CAPTURE_WAIT_MS, type PreviewInbound, type PreviewOutbound } from "./protocol";
import { loadBundledFonts, rasterizeText, type FontSource } from "./text";

export interface PreviewClientDeps {
  createWorker?: () => Worker;
  fonts?: () => Promise<FontSource[]>;
  onError?: (message: string) => void;
  onStalled?: (stalled: boolean) => void;
  onDims?: (source: string, w: number, h: number) => void;
  /** `blank`: nothing more is coming for that moment, though some layer cannot be shown. */
  onRendered?: (time: number, complete: boolean, blank: boolean) => void;
  onSurface?: (covering: boolean) => void;
  onPausedAt?: (time: number, intent: number) => void;
}

export interface PreviewClient {
  /** `intent`: the number of the gesture that set `time` (usePlayback's intent). */
  render(plan: RenderPlan | null | undefined, urls: Record<string, string>, time: number, colours?: Record<string, SourceColour>, intent?: number): void;
  /** The monitor's displayed size in device pixels and whether playback is running (`intent`: the gesture that played or paused). */
  view(w: number, h: number, playing: boolean, intent?: number): void;
  /** In the editor's window: the socket its monitor surface listens on, and the picture's box. */
  host(url: string | null, box: { x: number; y: number; w: number; h: number }, softwareGl: boolean, projectId: string | null): void;
  /** The canvas as a JPEG once it holds a whole picture; null when none came in time. */
  capture(maxEdge?: number): Promise<Uint8Array | null>;
  dispose(): void;
}

// The worker answers every capture within its own wait; this outlasts it for a worker gone.
const CAPTURE_TIMEOUT_MS = CAPTURE_WAIT_MS + 2000;

function defaultWorker(): Worker {
  return new Worker(new URL("./previewWorker.ts", import.meta.url), { type: "module", name: "preview" });
}

export function createPreviewClient(canvas: HTMLCanvasElement, deps: PreviewClientDeps = {}): PreviewClient {
  const worker = (deps.createWorker ?? defaultWorker)();
  const waiting = new Map<number, (bytes: Uint8Array | null) => void>();
  let seq = 0;
  let lastPlan: RenderPlan | null = null;
  let disposed = false;
  const post = (m: PreviewInbound, transfer: Transferable[] = []) => worker.postMessage(m, transfer);

  const answerText = async (key: string, layer: Extract<PreviewOutbound, { type: "needText" }>["layer"]) => {
    if (deps.fonts && typeof document !== "undefined") await loadBundledFonts(document.fonts, deps.fonts);
    let pixels: ReturnType<typeof rasterizeText> = null;
    try {
      pixels = rasterizeText(layer);
    } catch {
      pixels = null;
    }
    if (disposed) return;
    if (pixels) post({ type: "textPixels", key, pixels }, [pixels.data.buffer]);
    else post({ type: "textPixels", key });
  };

  worker.onmessage = (ev: MessageEvent<PreviewOutbound>) => {
    const m = ev.data;
    switch (m.type) {
      case "error":
        deps.onError?.(m.message);
        break;
      case "log":
        console.warn("[preview] " + m.message);
        break;
      case "stalled":
        deps.onStalled?.(m.stalled);
        break;
      case "dims":
        deps.onDims?.(m.source, m.w, m.h);
        break;
      case "captured": {
        const done = waiting.get(m.requestId);
        waiting.delete(m.requestId);
        done?.(m.bytes ?? null);
        break;
      }
      case "needText":
        void answerText(m.key, m.layer);
        break;
      case "rendered":
        deps.onRendered?.(m.time, m.complete, m.blank === true);
        break;
      case "surface":
        deps.onSurface?.(m.covering);
        break;
      case "pausedAt":
        deps.onPausedAt?.(m.time, m.intent);
        break;
    }
  };

  const offscreen = canvas.transferControlToOffscreen();
  post({ type: "init", canvas: offscreen }, [offscreen]);

  return {
    render(plan, urls, time, colours = {}, intent = 0) {
      if (!plan || disposed) return;
      if (plan !== lastPlan) {
        lastPlan = plan;
        post({ type: "render", plan, urls, colours, time, intent });
      } else {
        post({ type: "seek", time, intent });
      }
    },
    view(w, h, playing, intent = 0) {
      if (disposed) return;
      post({ type: "view", w, h, playing, intent });
    },
    host(url, box, softwareGl, projectId) {
      if (disposed) return;
      post({ type: "host", url, box, softwareGl, projectId });
    },
    capture(maxEdge) {
      const requestId = ++seq;
      return new Promise((resolve) => {
        waiting.set(requestId, resolve);
        post({ type: "capture", requestId, ...(maxEdge !== undefined ? { maxEdge } : {}) });
        setTimeout(() => {
          if (!waiting.has(requestId)) return;
          waiting.delete(requestId);
          resolve(null);
        }, CAPTURE_TIMEOUT_MS);
      });
    },
    dispose() {
      disposed = true;
      for (const done of waiting.values()) done(null);
      waiting.clear();
      worker.terminate();
    },
  };
}
