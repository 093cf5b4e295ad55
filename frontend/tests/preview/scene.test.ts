// Scene building from the render plan, the chroma-key model, meters and the stall gate.
import { describe, expect, it } from "vitest";
import { buildScene, clipRects } from "../../src/preview/scene";
import type { PlanClip, RenderPlan } from "../../src/preview/plan";
import { keyAlpha, keyDistance } from "../../src/preview/chromaKey";
import { bakeCurves, effectsOf } from "../../src/preview/look";
import { computePeaks, peaksToPath, stepMeter, SILENT } from "../../src/preview/meter";
import { StallGate } from "../../src/preview/stallGate";
import { canvasRectInView } from "../../src/preview/stageGeometry";
import { textKey } from "../../src/preview/text";

function clip(over: Partial<PlanClip> & { clipRef: Record<string, unknown> }): PlanClip {
  return {
    kind: "video",
    trackZ: 0,
    srcTrackId: "v1",
    srcClipId: "c",
    transition: null,
    visibility: { inSec: 0, outSec: 1, holdSec: 0 },
    text: null,
    media: { fit: "contain", blend: "normal", crop: { left: 0, right: 0, top: 0, bottom: 0 }, flip: { h: false, v: false } },
    ...over,
  };
}

const plan = (clips: PlanClip[]): RenderPlan => ({ canvas: { w: 1080, h: 1920, fps: 30 }, durationSec: 10, clips });

describe("buildScene", () => {
  it("dissolves a crossfade centred on the cut, holding first and last frames", () => {
    // A at 0..100 frames holds 5 frames under B's 10-frame crossfade at frame 100.
    const p = plan([
      clip({ srcClipId: "a", clipRef: { media_ref: "a", source_in: 0 }, visibility: { inSec: 0, outSec: 100 / 30, holdSec: 5 / 30 } }),
      clip({
        srcClipId: "b",
        clipRef: { media_ref: "b", source_in: 2 },
        visibility: { inSec: 100 / 30, outSec: 200 / 30, holdSec: 0 },
        transition: { kind: "crossfade", durSec: 10 / 30 },
      }),
    ]);
    const at = (f: number) => buildScene(p, f / 30, new Map()).layers;
    expect(at(94).map((l) => l.source)).toEqual(["a"]);
    const start = at(95);
    expect(start.map((l) => l.source)).toEqual(["a", "b"]);
    expect(start[1]!.opacity).toBeCloseTo(0, 6);
    expect(start[1]!.sourceTime).toBeCloseTo(2, 6); // B shows its first frame before the cut
    const mid = at(102);
    expect(mid[0]!.sourceTime).toBeCloseTo(99 / 30, 6); // A holds its last frame
    expect(mid[1]!.opacity).toBeCloseTo(0.7, 6);
    expect(at(105).map((l) => l.source)).toEqual(["b"]);
  });

  it("draws a dip to white as a solid layer beneath the incoming clip", () => {
    const p = plan([clip({ clipRef: { media_ref: "b" }, visibility: { inSec: 1, outSec: 3, holdSec: 0 }, transition: { kind: "dip-to-white", durSec: 0.4 } })]);
    const quarter = buildScene(p, 0.9, new Map()).layers; // p = 0.25
    expect(quarter[0]!.solid).toEqual([1, 1, 1]);
    expect(quarter[0]!.opacity).toBeCloseTo(0.5, 6);
    expect(quarter[1]!.opacity).toBeCloseTo(0, 6);
    const late = buildScene(p, 1.1, new Map()).layers; // p = 0.75
    expect(late[0]!.opacity).toBeCloseTo(1, 6);
    expect(late[1]!.opacity).toBeCloseTo(0.5, 6);
  });

  it("samples keyframed scale and opacity, and fits the real picture size", () => {
    const p = plan([
      clip({
        kind: "image",
        clipRef: { media_ref: "pic", transform: { scale: [{ t: 0, v: 0.5 }, { t: 1, v: 1 }] } },
        media: { fit: "contain", blend: "normal", crop: { left: 0, right: 0, top: 0, bottom: 0 }, flip: { h: false, v: false }, opacity: [{ t: 0, v: 0 }, { t: 1, v: 1 }] },
      }),
    ]);
    const half = buildScene(p, 0.5, new Map([["pic", { w: 726, h: 612 }]])).layers[0]!;
    expect(half.clipBox.w).toBeCloseTo(1080 * 0.75, 6);
    expect(half.opacity).toBeCloseTo(0.5, 6);
    expect(half.dst.w).toBeCloseTo(810, 6);
    expect(half.dst.h).toBeCloseTo((612 * 810) / 726, 6);
  });

  it("keeps a crop inside the picture and mirrors a flip", () => {
    const r = clipRects({ x: 0, y: 0, w: 100, h: 100 }, { w: 100, h: 100 }, "cover", { left: 0.6, right: 0.6, top: 1, bottom: 0 }, true, false);
    expect(r.src.w).toBeCloseTo(-0.01, 9);
    expect(r.src.x).toBeCloseTo(0.61, 9);
  });

  it("refuses nothing for text but draws a phrase-chunk caption only inside a chunk", () => {
    const text = {
      text: "hello world", font: "Poppins", sizePx: 40, color: "#ffffff", align: "center", bold: false, italic: false,
      underline: false, strike: false, weight: null, spacingPx: 0, fadeInMs: 0, fadeOutMs: 0, entranceMotion: null,
      outline: null, shadow: null, box: null, cxPx: 540, cyPx: 1500, wPx: 900, hPx: 200,
      chunks: [{ text: "hello", relInSec: 0, relOutSec: 1, emphasis: false }, { text: "world", relInSec: 2, relOutSec: 3, emphasis: false }],
    };
    const p = plan([clip({ kind: "text", clipRef: {}, text, visibility: { inSec: 0, outSec: 3, holdSec: 0 } })]);
    expect(buildScene(p, 0.5, new Map()).textLayers[0]!.text).toBe("hello");
    expect(buildScene(p, 1.5, new Map()).textLayers).toEqual([]);
    const t = buildScene(p, 2.5, new Map()).textLayers[0]!;
    expect(t.box).toEqual({ x: 90, y: 1400, w: 900, h: 200 });
    expect(textKey(t)).not.toBe(textKey({ ...t, outline: { widthPx: 2, color: "#000" } }));
  });
});

describe("look and key", () => {
  it("keys like the export's filter model", () => {
    const g: [number, number, number] = [0, 1, 0];
    expect(keyDistance([1, 1, 1], g)).toBeCloseTo(0.3775, 4);
    expect(keyDistance([1, 165 / 255, 0], g)).toBeCloseTo(0.4384, 4);
    expect(keyDistance([0, 0, 1], g)).toBeCloseTo(0.5976, 4);
    expect(keyDistance(g, g)).toBeCloseTo(0.0459, 4);
    expect(keyAlpha([1, 1, 1], g, 0.3, 0.1)).toBeCloseTo(0.775, 3);
    expect(keyAlpha([1, 1, 1], g, 0.3, 0)).toBe(1);
    expect(keyAlpha(g, g, 0.0459, 0.1)).toBe(0);
  });

  it("bakes curves and lets the clip-level glow win", () => {
    const ramp = bakeCurves({ masterCurve: [[0, 0], [1, 0.5]] })!;
    expect(ramp[255 * 4 + 3]).toBe(128);
    expect(ramp[255 * 4]).toBe(255);
    expect(bakeCurves({})).toBeNull();
    const fx = effectsOf([{ type: "glow", params: { intensity: 50 } }, { type: "glow", params: { intensity: 90 } }], 20);
    expect(fx.b[0]).toBeCloseTo(0.2, 9);
    expect(effectsOf([{ type: "glow", params: { intensity: 50 } }, { type: "glow", params: { intensity: 90 } }], undefined).b[0]).toBeCloseTo(0.5, 9);
  });
});

describe("meters, waveforms, stalls, stage", () => {
  it("rises at once, falls 24 dB/s, holds the marker 1.5 s and latches clipping", () => {
    let m = stepMeter(SILENT, 1, 0.016);
    expect(m.db).toBe(0);
    expect(m.clipped).toBe(true);
    m = stepMeter(SILENT, 0.5011872, 0); // -6 dB
    m = stepMeter(m, 0, 1);
    expect(m.db).toBeCloseTo(-30, 3);
    expect(m.peakDb).toBeCloseTo(-6, 3);
    m = stepMeter(m, 0, 1); // held 2 s: falls by 18 dB this step, never below the level
    expect(m.peakDb).toBeCloseTo(-24, 3);
    expect(stepMeter(SILENT, 0, 5).db).toBe(-60);
  });

  it("computes peaks for every bucket and mirrors the path", () => {
    expect(computePeaks(new Float32Array(10).fill(0.5), 400)).toHaveLength(400);
    expect(peaksToPath([0.5, 1], 100)).toBe("M0 25L1 0L1 100L0 75Z");
  });

  it("holds the clock at most 2000 ms per stall and gives each new stall a full budget", () => {
    const g = new StallGate();
    g.setStarved(true);
    let held = 0;
    for (let i = 0; i < 200 && g.hold(16); i++) held += 16;
    expect(held).toBeGreaterThanOrEqual(2000);
    expect(held).toBeLessThan(2020);
    g.setStarved(false);
    g.setStarved(true);
    expect(g.hold(16)).toBe(true);
  });

  it("letterboxes the canvas in the view", () => {
    expect(canvasRectInView(1000, 1000, 1080, 1920)).toEqual({ x: 218.75, y: 0, w: 562.5, h: 1000 });
    expect(canvasRectInView(400, 400, 1080, 1920)).toEqual({ x: 87.5, y: 0, w: 225, h: 400 });
  });
});
