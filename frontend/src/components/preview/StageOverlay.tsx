// Direct manipulation on the program picture: click a clip's picture to select it, then move,
// scale, rotate or crop it. Nothing is written while dragging (only the ghost moves); the release
// commits exactly one property edit, so every gesture is one undo entry.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { editorView, useEditor } from "../../store/editor";
import { editorCommands } from "../../store/editorCommands";
import { kindOf as mediaKindOf } from "../../lib/mediaKinds";
import { sampleAnim } from "../../lib/timeline/anim";
import type { Clip, Timeline } from "../../lib/timeline/types";
import { assetDims, subscribeAssetDims } from "../../preview/assetDims";
import {
  angleFromCentre,
  boxShrinkFactor,
  canvasRectInView,
  clampedRect,
  croppedFractions,
  growBox,
  handleOrigin,
  handlePositions,
  hitTest,
  MIN_BOX,
  movedBox,
  normBoxToView,
  pictureBoxOf,
  resizedBox,
  resolveFit,
  rotationHandlePoint,
  snapDegrees,
  viewDeltaToNorm,
  type Corner,
  type Crop,
  type CropEdge,
  type NormBox,
  type Point,
  type Rect,
  type Shrink,
} from "../../preview/stageGeometry";
import { stagePatch } from "../../preview/stageEdit";
import { DEFAULT_CANVAS } from "../../preview/plan";
import "./stage-overlay.css";

export const SNAP_PX = 8;
export const HANDLE_PX = 10;
export const ROTATE_ARM_PX = 22;
const ROTATE_STEP = 15;
const ROTATE_TOLERANCE = 4;
const CROP_BAR_PX = 6;


/** The clip's own kind, else one read from its media's extension, else video. */
function clipKind(clip: Clip): string {
  const k = clip.kind;
  if (k === "video" || k === "image" || k === "audio" || k === "text") return k;
  const fromName = mediaKindOf(typeof clip.media_ref === "string" ? clip.media_ref : "");
  return fromName === "image" || fromName === "audio" ? fromName : "video";
}

interface Grabbable {
  clip: Clip;
  id: string;
  z: number;
  rel: number;
}

/** Image and video clips on picture tracks under the playhead frame; text and audio never. */
export function grabbableAt(timeline: Timeline | null, frame: number): Grabbable[] {
  const out: Grabbable[] = [];
  for (const track of timeline?.tracks ?? []) {
    const kind = track.kind ?? "video";
    if (kind === "audio" || kind === "text") continue;
    for (const clip of track.clips) {
      const ck = clipKind(clip);
      if ((ck !== "image" && ck !== "video") || typeof clip.id !== "string") continue;
      const tin = clip.timeline_in ?? 0;
      const tout = clip.timeline_out ?? tin;
      if (tin <= frame && frame < tout) out.push({ clip, id: clip.id, z: typeof track.z === "number" ? track.z : 0, rel: frame - tin });
    }
  }
  return out;
}

type Gesture =
  | { kind: "move"; start: NormBox }
  | { kind: "scale"; corner: Corner; start: NormBox }
  | { kind: "rotate"; startAngle: number; pressAngle: number; centre: Point }
  | { kind: "crop"; edge: CropEdge; crop: Partial<Crop> | null };

interface Active {
  gesture: Gesture;
  clipId: string;
  rel: number;
  press: Point;
  shrink: Shrink;
  source: { w: number; h: number } | null;
  fit: string;
}

interface Ghost {
  box?: NormBox;
  angle?: number;
}

export interface StageOverlayProps {
  timeline: Timeline | null;
  /** Playhead in seconds. */
  time: number;
  cropMode: boolean;
}

/** Shrinks a picture box about the corner opposite the dragged one. */
function shrinkAbout(b: NormBox, corner: Corner, k: number): NormBox {
  const w = b.w * k;
  const h = b.h * k;
  const right = b.cx + b.w / 2;
  const left = b.cx - b.w / 2;
  const bottom = b.cy + b.h / 2;
  const top = b.cy - b.h / 2;
  const west = corner === "tl" || corner === "bl";
  const north = corner === "tl" || corner === "tr";
  return { ...b, w, h, cx: west ? right - w / 2 : left + w / 2, cy: north ? bottom - h / 2 : top + h / 2 };
}

export function StageOverlay({ timeline, time, cropMode }: StageOverlayProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const [ghost, setGhost] = useState<Ghost | null>(null);
  const [guides, setGuides] = useState({ x: false, y: false });
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const active = useRef<Active | null>(null);
  const selection = useEditor((s) => s.selection);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  // Picture boxes narrow once the compositor learns a source's real size.
  useEffect(() => subscribeAssetDims(redraw), []);

  const cw = timeline?.canvas?.width && timeline.canvas.width > 0 ? timeline.canvas.width : DEFAULT_CANVAS.w;
  const ch = timeline?.canvas?.height && timeline.canvas.height > 0 ? timeline.canvas.height : DEFAULT_CANVAS.h;
  const fps = timeline?.canvas?.fps && timeline.canvas.fps > 0 ? timeline.canvas.fps : 30;
  const frame = Math.round(time * fps);
  const canvas = canvasRectInView(size.w, size.h, cw, ch);
  const clips = useMemo(() => grabbableAt(timeline, frame), [timeline, frame]);

  const pictureOf = (g: Grabbable) => {
    const src = typeof g.clip.media_ref === "string" ? assetDims(g.clip.media_ref) : null;
    return { ...pictureBoxOf(g.clip as Record<string, unknown>, g.rel, cw, ch, src), source: src };
  };

  const local = (e: { clientX: number; clientY: number }): Point => {
    const r = ref.current?.getBoundingClientRect();
    return { x: e.clientX - (r?.left ?? 0), y: e.clientY - (r?.top ?? 0) };
  };

  const onBackgroundDown = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    const p = local(e);
    const hit = hitTest(
      clips.map((g) => ({ id: g.id, z: g.z, rect: normBoxToView(pictureOf(g).pic, canvas) })),
      p,
    );
    editorView.select(hit ? hit.id : null);
  };

  const selected = clips.find((g) => g.id === selection) ?? null;

  // The ghost for the pointer at `p`; the release commits the same numbers.
  const ghostAt = (a: Active, p: Point): { ghost: Ghost; guides: { x: boolean; y: boolean } } => {
    const dx = p.x - a.press.x;
    const dy = p.y - a.press.y;
    const d = viewDeltaToNorm(dx, dy, canvas);
    const g = a.gesture;
    if (g.kind === "move") {
      const snap = canvas.w > 0 ? SNAP_PX / canvas.w : 0;
      const m = movedBox(g.start, d.x, d.y, snap);
      return { ghost: { box: { cx: m.cx, cy: m.cy, w: m.w, h: m.h, rotate: m.rotate } }, guides: { x: m.guideX, y: m.guideY } };
    }
    if (g.kind === "scale") {
      const aspect = g.start.h > 0 ? g.start.w / g.start.h : undefined;
      let box = resizedBox(g.start, g.corner, d.x, d.y, { aspect, min: MIN_BOX });
      const t = growBox(box, a.shrink);
      const k = boxShrinkFactor({ w: t.w * cw, h: t.h * ch }, a.source, a.fit);
      if (k < 1) box = shrinkAbout(box, g.corner, k);
      return { ghost: { box }, guides: { x: false, y: false } };
    }
    if (g.kind === "rotate") {
      const angle = snapDegrees(g.startAngle + (angleFromCentre(g.centre, p) - g.pressAngle), ROTATE_STEP, ROTATE_TOLERANCE);
      return { ghost: { angle }, guides: { x: false, y: false } };
    }
    return { ghost: {}, guides: { x: false, y: false } };
  };

  const begin = (e: ReactPointerEvent, gesture: Gesture) => {
    if (e.button !== 0 || !selected) return;
    e.stopPropagation();
    e.preventDefault();
    const picture = pictureOf(selected);
    const a: Active = {
      gesture,
      clipId: selected.id,
      rel: selected.rel,
      press: local(e),
      shrink: picture.source ? picture.shrink : { sw: 1, sh: 1 },
      source: picture.source,
      fit: resolveFit(selected.clip.fit),
    };
    active.current = a;
    editorView.beginGesture();
    const move = (ev: PointerEvent) => {
      const next = ghostAt(a, local(ev));
      setGhost(next.ghost);
      setGuides(next.guides);
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
      setGuides({ x: false, y: false });
      active.current = null;
      const p = local(ev);
      const dx = p.x - a.press.x;
      const dy = p.y - a.press.y;
      const finish = () => {
        setGhost(null);
        editorView.endGesture();
      };
      // A click is a selection: nothing is written.
      if (Math.abs(dx) <= 1 && Math.abs(dy) <= 1) return finish();
      const clip = useEditor.getState().timeline?.tracks.flatMap((t) => t.clips).find((c) => c.id === a.clipId);
      if (!clip) return finish();
      const g = a.gesture;
      let patch: Record<string, unknown>;
      if (g.kind === "crop") {
        const d = viewDeltaToNorm(dx, dy, canvas);
        const along = g.edge === "left" || g.edge === "right" ? d.x : d.y;
        patch = stagePatch(clip, a.rel, { kind: "crop", crop: croppedFractions(g.crop, g.edge, along) });
      } else {
        const result = ghostAt(a, p).ghost;
        if (g.kind === "rotate") patch = stagePatch(clip, a.rel, { kind: "rotate", degrees: result.angle ?? g.startAngle });
        else patch = stagePatch(clip, a.rel, { kind: g.kind, box: growBox(result.box ?? g.start, a.shrink) });
      }
      void editorCommands.setClipProperties(a.clipId, patch).finally(finish);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
  };

  let body = null;
  if (selected && canvas.w > 0) {
    const picture = pictureOf(selected);
    const shownBox = ghost?.box ?? picture.pic;
    const rect = clampedRect(normBoxToView(shownBox, canvas), canvas);
    const dragging = ghost !== null;
    const rotating = ghost?.angle !== undefined;
    const angleDeg = rotating ? ghost!.angle! : sampleAnim(selected.clip.rotate, selected.rel, 0);
    const radians = (angleDeg * Math.PI) / 180;
    const corners = handlePositions(rect, canvas, radians);
    const tone = cropMode ? "crop" : "accent";
    const centre = { x: rect.x + rect.w / 2, y: rect.y + rect.h / 2 };
    const knob = rotationHandlePoint(rect, radians, ROTATE_ARM_PX);
    const knobAt = {
      x: Math.min(Math.max(knob.x, canvas.x), canvas.x + canvas.w),
      y: Math.min(Math.max(knob.y, canvas.y), canvas.y + canvas.h),
    };
    const knobOrigin = handleOrigin(knobAt, canvas, HANDLE_PX + 2);
    body = (
      <>
        <div
          className={`stage-outline ${tone}${dragging ? " dashed" : ""}${radians !== 0 ? " hidden-line" : ""}`}
          data-testid="stage-outline"
          data-stage-clip={selected.id}
          style={{ left: rect.x, top: rect.y, width: rect.w, height: rect.h, cursor: cropMode ? "default" : "move" }}
          onPointerDown={(e) => {
            if (cropMode) {
              e.stopPropagation();
              return;
            }
            begin(e, { kind: "move", start: picture.pic });
          }}
        />
        {radians !== 0 && (
          <svg className="stage-poly" width={size.w} height={size.h} aria-hidden="true">
            <polygon
              className={`${tone}${dragging || rotating ? " dashed" : ""}`}
              points={[corners.tl, corners.tr, corners.br, corners.bl].map((p) => `${p.x},${p.y}`).join(" ")}
            />
          </svg>
        )}
        {!cropMode &&
          (Object.keys(corners) as Corner[]).map((c) => {
            const o = handleOrigin(corners[c], canvas, HANDLE_PX);
            return (
              <div
                key={c}
                role="button"
                aria-label={`scale ${c}`}
                className="stage-handle"
                style={{ left: o.x, top: o.y, width: HANDLE_PX, height: HANDLE_PX, cursor: c === "tl" || c === "br" ? "nwse-resize" : "nesw-resize" }}
                onPointerDown={(e) => begin(e, { kind: "scale", corner: c, start: picture.pic })}
              />
            );
          })}
        {!cropMode && (
          <div
            role="button"
            aria-label="rotate"
            title="Drag to rotate — snaps every 15°"
            className="stage-knob"
            style={{ left: knobOrigin.x, top: knobOrigin.y, width: HANDLE_PX + 2, height: HANDLE_PX + 2 }}
            onPointerDown={(e) =>
              begin(e, {
                kind: "rotate",
                startAngle: angleDeg,
                pressAngle: angleFromCentre(centre, local(e)),
                centre,
              })
            }
          />
        )}
        {cropMode &&
          (["left", "right", "top", "bottom"] as CropEdge[]).map((edge) => {
            const horizontal = edge === "top" || edge === "bottom";
            const bar: Rect = horizontal
              ? { x: rect.x + rect.w / 4, y: (edge === "top" ? rect.y : rect.y + rect.h) - CROP_BAR_PX / 2, w: rect.w / 2, h: CROP_BAR_PX }
              : { x: (edge === "left" ? rect.x : rect.x + rect.w) - CROP_BAR_PX / 2, y: rect.y + rect.h / 4, w: CROP_BAR_PX, h: rect.h / 2 };
            return (
              <div
                key={edge}
                role="button"
                aria-label={`crop ${edge}`}
                className="stage-crop-bar"
                style={{ left: bar.x, top: bar.y, width: bar.w, height: bar.h, cursor: horizontal ? "ns-resize" : "ew-resize" }}
                onPointerDown={(e) =>
                  begin(e, { kind: "crop", edge, crop: selected.clip.crop ? { ...selected.clip.crop } : null })
                }
              />
            );
          })}
      </>
    );
  }

  return (
    <div className="stage-overlay" ref={ref} data-testid="stage-overlay" onPointerDown={onBackgroundDown}>
      {guides.x && canvas.w > 0 && (
        <div className="stage-guide vertical" style={{ left: canvas.x + canvas.w / 2, top: canvas.y, height: canvas.h }} />
      )}
      {guides.y && canvas.w > 0 && (
        <div className="stage-guide horizontal" style={{ top: canvas.y + canvas.h / 2, left: canvas.x, width: canvas.w }} />
      )}
      {body}
    </div>
  );
}
