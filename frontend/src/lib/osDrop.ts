// Routes the host's native file drops to the drop zone under the cursor. Inside the host the
// native drag-and-drop handler owns every file drag, because only it hands over real paths; the
// page's own drop events would get, on some platforms, a still of a dropped video without a path
// or a duration. So page-level file drag handlers ask `webOwnsFileDrops` and stay passive in the
// host.
import type { EngineClient } from "../engine/client";
import { onOsDrag, type OsDragEvent } from "../engine/library";
import { platform } from "../platform";

export const OS_DROP_EVENT = "tavro:os-drop";
export const OS_DRAG_OVER_EVENT = "tavro:os-drag-over";
export const DROP_ATTR = "data-tavro-drop";

/** A routed drop: the paths, the zone under the cursor and where (layout pixels). */
export interface OsDrop {
  paths: string[];
  /** The zone's id; empty when the drop landed outside every zone. */
  target: string;
  element: Element | null;
  x: number;
  y: number;
}

export interface OsDragOver {
  target: string;
  x: number;
  y: number;
}

/** True outside the host's window, where the page's own drop events are the only source of files. */
export function webOwnsFileDrops(): boolean {
  return !platform.inWindow;
}

/** The zone at a layout point: the nearest element carrying the drop attribute. */
export function zoneAt(doc: Pick<Document, "elementFromPoint">, x: number, y: number): { target: string; element: Element | null } {
  const hit = doc.elementFromPoint(x, y);
  const element = hit?.closest(`[${DROP_ATTR}]`) ?? null;
  return { target: element?.getAttribute(DROP_ATTR) ?? "", element };
}

interface RouterEnv {
  win: Pick<Window, "dispatchEvent" | "devicePixelRatio">;
  doc: Pick<Document, "elementFromPoint">;
}

/** Turns one host drag event into the page's window events. */
export function routeOsDrag(event: OsDragEvent, env: RouterEnv): void {
  if (event.type === "leave") {
    env.win.dispatchEvent(new CustomEvent<OsDragOver | null>(OS_DRAG_OVER_EVENT, { detail: null }));
    return;
  }
  if (!event.position) return;
  // The host reports device pixels; on a 150 % display an unconverted drop lands a third of the
  // way up the window.
  const ratio = env.win.devicePixelRatio > 0 ? env.win.devicePixelRatio : 1;
  const x = event.position.x / ratio;
  const y = event.position.y / ratio;
  const { target, element } = zoneAt(env.doc, x, y);
  if (event.type === "over") {
    env.win.dispatchEvent(new CustomEvent<OsDragOver | null>(OS_DRAG_OVER_EVENT, { detail: { target, x, y } }));
    return;
  }
  if (event.type === "drop" && Array.isArray(event.paths) && event.paths.length > 0) {
    env.win.dispatchEvent(new CustomEvent<OsDrop>(OS_DROP_EVENT, { detail: { paths: event.paths, target, element, x, y } }));
  }
}

/** Starts routing the host's drags; answers the function that stops it. A no-op outside the host. */
export function startOsDropRouter(client?: EngineClient): () => void {
  if (webOwnsFileDrops()) return () => {};
  try {
    const env: RouterEnv = { win: window, doc: document };
    return onOsDrag((event) => routeOsDrag(event, env), client);
  } catch (error) {
    console.warn("[drop] native file drops unavailable; use File > Import", error);
    return () => {};
  }
}

/** Calls the handler for every routed drop on the zone named `zone`. */
export function onOsDrop(zone: string, handler: (drop: OsDrop) => void): () => void {
  const listener = (e: Event) => {
    const drop = (e as CustomEvent<OsDrop>).detail;
    if (drop && drop.target === zone) handler(drop);
  };
  window.addEventListener(OS_DROP_EVENT, listener);
  return () => window.removeEventListener(OS_DROP_EVENT, listener);
}

/** Calls the handler with every hover (zone and position), and with null when the drag leaves. */
export function onOsDragOver(handler: (over: OsDragOver | null) => void): () => void {
  const listener = (e: Event) => handler((e as CustomEvent<OsDragOver | null>).detail ?? null);
  window.addEventListener(OS_DRAG_OVER_EVENT, listener);
  return () => window.removeEventListener(OS_DRAG_OVER_EVENT, listener);
}
