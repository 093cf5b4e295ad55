// The selected clip's keyframes on its own time axis (0 to its length): one row per animated
// property. A press on a row seeks; a key can be dragged to another frame (written once, on
// release); a right-click opens the key's ease and delete menu.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { isAnimated, sampleAnim } from "../../lib/timeline/anim";
import type { Clip, Keyframe } from "../../lib/timeline/types";
import { editorCommands, readPath, writePath } from "../../store/editorCommands";
import { pointAnchor } from "../../lib/menuPlacement";
import { followPointer } from "../timeline/gestures";
import { useMenuPlacement } from "../ui/useMenuPlacement";
import { useOpenMenu } from "../ui/useOpenMenu";

export const EASES: { id: string; label: string }[] = [
  { id: "linear", label: "Linear" },
  { id: "hold", label: "Hold (step)" },
  { id: "ease-in", label: "Ease in" },
  { id: "ease-out", label: "Ease out" },
  { id: "ease-in-out", label: "Ease in-out" },
];

export const ANIM_PROPS: { path: string; label: string; audio: boolean }[] = [
  { path: "transform.position.x", label: "Pos X", audio: false },
  { path: "transform.position.y", label: "Pos Y", audio: false },
  { path: "transform.scale", label: "Scale", audio: false },
  { path: "transform.scale_x", label: "Scale X", audio: false },
  { path: "transform.scale_y", label: "Scale Y", audio: false },
  { path: "rotate", label: "Rotate", audio: false },
  { path: "opacity", label: "Opacity", audio: false },
  { path: "volume", label: "Volume", audio: true },
];

export interface KeyframeLaneProps {
  clip: Clip;
  clipId: string;
  kind: string;
  duration: number;
  relFrame: number;
  onSeek(frame: number): void;
}

export function KeyframeLane({ clip, clipId, kind, duration, relFrame, onSeek }: KeyframeLaneProps) {
  const [menu, setMenu] = useState<{ x: number; y: number; path: string; t: number } | null>(null);
  const [dragT, setDragT] = useState<{ path: string; from: number; to: number } | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  useMenuPlacement(menuRef, menu ? pointAnchor(menu.x, menu.y) : null);
  const rows = ANIM_PROPS.filter((p) => p.audio === (kind === "audio")).filter((p) => isAnimated(readPath(clip, p.path)));
  // Any key or press elsewhere closes the menu, and the key does nothing else.
  useOpenMenu(menu !== null, () => setMenu(null), [menuRef], true);
  if (rows.length === 0) return null;
  const xOf = (t: number) => (duration > 0 ? Math.min(1, Math.max(0, t / duration)) * 100 : 0);

  const setEase = (path: string, t: number, ease: string) => {
    const keys = readPath(clip, path);
    const key = isAnimated(keys) ? keys.find((k) => k.t === t) : undefined;
    if (key) void editorCommands.setKeyframe(clipId, path, t, key.v, { fromT: t, ease });
    setMenu(null);
  };
  const deleteKey = (path: string, t: number) => {
    const keys = readPath(clip, path);
    if (isAnimated(keys)) {
      const rest = keys.filter((k) => k.t !== t);
      const value = rest.length > 0 ? rest : (keys[0]?.v ?? 0);
      void editorCommands.setClipProperties(clipId, writePath(clip, path, value));
    }
    setMenu(null);
  };

  return (
    <div className="kf-lane">
      <div className="kf-caption">
        <span>Keyframes</span>
        <span className="kf-hint">right-click a key</span>
      </div>
      {rows.map((p) => {
        const keys = readPath(clip, p.path) as Keyframe[];
        return (
          <div className="kf-row" key={p.path}>
            <span className="kf-label" title={p.label}>
              {p.label}
            </span>
            <KeyTrack
              label={p.label}
              keys={keys}
              relFrame={relFrame}
              duration={duration}
              xOf={xOf}
              drag={dragT?.path === p.path ? dragT : null}
              onSeek={onSeek}
              onDrag={(from, to) => setDragT(to === null ? null : { path: p.path, from, to })}
              onDrop={(from, to) => {
                setDragT(null);
                const key = keys.find((k) => k.t === from);
                if (key && to !== from) void editorCommands.setKeyframe(clipId, p.path, to, key.v, { fromT: from, ...(key.ease !== undefined ? { ease: key.ease } : {}) });
              }}
              onMenu={(x, y, t) => setMenu({ x, y, path: p.path, t })}
            />
            <span className="kf-count">{keys.length}</span>
          </div>
        );
      })}
      {menu && (
        <div ref={menuRef} className="kf-menu tl-menu" role="menu" aria-label="keyframe options" style={{ left: menu.x, top: menu.y }}>
          {EASES.map((e) => (
            <button key={e.id} type="button" role="menuitem" className="tl-menu-item" onClick={() => setEase(menu.path, menu.t, e.id)}>
              {e.label}
            </button>
          ))}
          <div className="tl-menu-sep" />
          <button type="button" role="menuitem" className="tl-menu-item" onClick={() => deleteKey(menu.path, menu.t)}>
            Delete keyframe
          </button>
        </div>
      )}
    </div>
  );
}

function KeyTrack(props: {
  label: string;
  keys: Keyframe[];
  relFrame: number;
  duration: number;
  xOf(t: number): number;
  drag: { from: number; to: number } | null;
  onSeek(frame: number): void;
  onDrag(from: number, to: number | null): void;
  onDrop(from: number, to: number): void;
  onMenu(x: number, y: number, t: number): void;
}) {
  const track = useRef<HTMLDivElement>(null);
  const frameAt = (clientX: number) => {
    const r = track.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return null;
    return Math.round(((clientX - r.left) / r.width) * props.duration);
  };
  const onTrackDown = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    const f = frameAt(e.clientX);
    if (f !== null) props.onSeek(f);
  };
  const onKeyDown = (e: ReactPointerEvent, t: number) => {
    e.stopPropagation();
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    let to = t;
    let moved = false;
    followPointer(e.pointerId, {
      move: (ev) => {
        if (Math.abs(ev.clientX - startX) > 2) moved = true;
        if (!moved) return;
        const f = frameAt(ev.clientX);
        if (f === null) return;
        to = Math.min(props.duration, Math.max(0, f));
        props.onDrag(t, to);
      },
      end: (_ev, committed) => {
        if (moved && committed) props.onDrop(t, to);
        else {
          props.onDrag(t, null);
          if (!moved && committed) props.onSeek(t);
        }
      },
    });
  };
  return (
    <div className="kf-track" ref={track} role="group" aria-label={`${props.label} keyframes`} onPointerDown={onTrackDown}>
      <span className="kf-playhead" style={{ left: `${props.xOf(props.relFrame)}%` }} />
      {props.keys.map((k) => {
        const t = typeof k.t === "number" ? k.t : 0;
        const shownT = props.drag && props.drag.from === t ? props.drag.to : t;
        const hold = k.ease === "hold";
        return (
          <button
            key={t}
            type="button"
            className={`kf-key${hold ? " hold" : ""}${t === Math.round(props.relFrame) ? " current" : ""}`}
            style={{ left: `${props.xOf(shownT)}%` }}
            title={`frame ${t}${k.ease ? ` · ${k.ease}` : ""}`}
            aria-label={`${props.label} keyframe at ${t}`}
            onPointerDown={(e) => onKeyDown(e, t)}
            onContextMenu={(e) => {
              e.preventDefault();
              props.onMenu(e.clientX, e.clientY, t);
            }}
          />
        );
      })}
    </div>
  );
}

export { sampleAnim };
