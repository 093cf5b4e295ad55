import { describe, expect, it } from "vitest";
import type { OsDragEvent } from "../../src/engine/library";
import { OS_DRAG_OVER_EVENT, OS_DROP_EVENT, routeOsDrag, type OsDrop } from "../../src/lib/osDrop";

/** A page of two zones: the library on the left half, a track lane on the right, nothing below 500. */
function page(devicePixelRatio: number) {
  const zone = (id: string) => ({ getAttribute: () => id, closest: () => zoneEl[id] });
  const zoneEl: Record<string, unknown> = {};
  zoneEl.library = zone("library");
  zoneEl.track = zone("track");
  const bare = { closest: () => null };
  const hits: [number, number][] = [];
  const doc = {
    elementFromPoint: (x: number, y: number) => {
      hits.push([x, y]);
      if (y >= 500) return bare;
      return (x < 400 ? zoneEl.library : zoneEl.track) as Element;
    },
  } as unknown as Pick<Document, "elementFromPoint">;
  const events: { type: string; detail: unknown }[] = [];
  const target = new EventTarget();
  target.addEventListener(OS_DROP_EVENT, (e) => events.push({ type: "drop", detail: (e as CustomEvent).detail }));
  target.addEventListener(OS_DRAG_OVER_EVENT, (e) => events.push({ type: "over", detail: (e as CustomEvent).detail }));
  const win = Object.assign(target, { devicePixelRatio }) as unknown as Pick<Window, "dispatchEvent" | "devicePixelRatio">;
  return { env: { win, doc }, events, hits };
}

const ev = (type: OsDragEvent["type"], position: OsDragEvent["position"], paths: string[] = []): OsDragEvent => ({ type, position, paths });

describe("native drop routing", () => {
  it("converts device pixels to layout pixels before hit-testing", () => {
    const { env, events, hits } = page(1.5);
    routeOsDrag(ev("drop", { x: 300, y: 600 }, ["/m/a.mp4"]), env);
    expect(hits).toEqual([[200, 400]]);
    expect(events).toHaveLength(1);
    const drop = events[0]!.detail as OsDrop;
    expect(drop).toMatchObject({ paths: ["/m/a.mp4"], target: "library", x: 200, y: 400 });
  });

  it("sends hovers with the zone, null on leave, drops outside zones with an empty target, and ignores the rest", () => {
    const { env, events } = page(0); // unknown ratio counts as 1
    routeOsDrag(ev("over", { x: 500, y: 10 }), env);
    routeOsDrag(ev("leave", null), env);
    routeOsDrag(ev("over", null), env); // no position: ignored
    routeOsDrag(ev("drop", { x: 10, y: 10 }), env); // no paths: ignored
    routeOsDrag(ev("drop", { x: 10, y: 900 }, ["/m/b.wav"]), env);
    expect(events.map((e) => e.type)).toEqual(["over", "over", "drop"]);
    expect(events[0]!.detail).toEqual({ target: "track", x: 500, y: 10 });
    expect(events[1]!.detail).toBeNull();
    expect(events[2]!.detail).toMatchObject({ target: "", element: null, paths: ["/m/b.wav"] });
  });
});
