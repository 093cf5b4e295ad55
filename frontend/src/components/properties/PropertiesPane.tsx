// The inspector: the selected clip's properties in sections chosen by its track's kind, or the
// canvas with no clip selected. Every change is one editor command (one undo entry); numbers
// scrub and commit on release, text commits on Enter or blur.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { isAnimated, keyTimes, sampleAnim, toKeyframes, removeKeyframe } from "../../lib/timeline/anim";
import { clipText, clipTextPatch, keyFrameOnTimeline } from "../../lib/timeline/geometry";
import { findClip, fpsOf, type Animatable, type Clip, type Timeline } from "../../lib/timeline/types";
import { useEditorMedia } from "../../store/editorMedia";
import { bindEditor, useEditor } from "../../store/editor";
import { editorCommands, readPath, writePath } from "../../store/editorCommands";
import { usePanes } from "../../store/panes";
import { usePlayback } from "../../store/playback";
import { usePlayheadReadout } from "../../store/playheadReadout";
import { Empty } from "../ui/Empty";
import { Pane, PaneSection } from "../ui/Pane";
import { KeyframeLane } from "./KeyframeLane";
import { ScrubInput, useFlushOnUnmount } from "./ScrubInput";
import "./properties.css";
import { TrackIcon, kindIcon } from "../timeline/TrackIcon";
import { own } from "../../lib/own";


function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="insp-row">
      <span className="insp-label">{label}</span>
      <span className="insp-control">{children}</span>
    </div>
  );
}

/**
 * A text field that writes on Enter or when it loses focus, never per keystroke. A click on the
 * timeline keeps the focus where it is and may swap the inspector to another clip, so a draft
 * still open when the field goes away is written then, to the clip it was typed for.
 */
function TextField(props: { value: string; label: string; multiline?: boolean; onCommit(v: string): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  // The open draft, read synchronously, so that a blur and an unmount never write it twice.
  const open = useRef<string | null>(null);
  const write = () => {
    const text = open.current;
    open.current = null;
    if (text !== null && text !== props.value) props.onCommit(text);
  };
  useFlushOnUnmount(write);
  const commit = () => {
    write();
    setDraft(null);
  };
  const edit = (text: string | null) => {
    open.current = text;
    setDraft(text);
  };
  const common = {
    className: "insp-text",
    "aria-label": props.label,
    value: draft ?? props.value,
    onChange: (e: { target: { value: string } }) => edit(e.target.value),
    onBlur: commit,
  };
  if (props.multiline) {
    return (
      <textarea
        {...common}
        rows={2}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            commit();
          } else if (e.key === "Escape") edit(null);
        }}
      />
    );
  }
  return (
    <input
      {...common}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        else if (e.key === "Escape") edit(null);
      }}
    />
  );
}

/**
 * A colour picker that writes once per gesture: the page hears every colour passed through while
 * the picker is open, but only the one chosen when it closes becomes an edit (one undo entry).
 */
function ColorField(props: { value: string; label: string; onCommit(v: string): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const ref = useRef<HTMLInputElement>(null);
  const latest = useRef(props);
  latest.current = props;
  useEffect(() => {
    const input = ref.current;
    if (!input) return;
    const onChange = () => {
      setDraft(null);
      if (input.value !== latest.current.value) latest.current.onCommit(input.value);
    };
    input.addEventListener("change", onChange);
    return () => input.removeEventListener("change", onChange);
  }, []);
  return (
    <input
      ref={ref}
      type="color"
      aria-label={props.label}
      className="insp-color"
      value={draft ?? props.value}
      onChange={(e) => setDraft(e.target.value)}
    />
  );
}

function Select(props: { value: string; label: string; options: [string, string][]; onChange(v: string): void }) {
  return (
    <select className="insp-select" aria-label={props.label} value={props.value} onChange={(e) => props.onChange(e.target.value)}>
      {props.options.map(([v, l]) => (
        <option key={v} value={v}>
          {l}
        </option>
      ))}
    </select>
  );
}

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

interface AnimFieldProps {
  clip: Clip;
  clipId: string;
  path: string;
  name: string;
  label: string;
  fallback: number;
  rel: number;
  fps: number;
  step: number;
  min?: number;
  max?: number;
  precision: number;
  suffix?: string;
}

/** A number that may be keyframed: the value shown and written is the one at the playhead. */
function AnimField(p: AnimFieldProps) {
  const stored = readPath(p.clip, p.path) as Animatable | undefined;
  const animated = isAnimated(stored);
  const shown = sampleAnim(stored, p.rel, p.fallback);
  const times = keyTimes(stored);
  const onKey = times.includes(p.rel);
  const write = (v: unknown) => void editorCommands.setClipProperties(p.clipId, writePath(p.clip, p.path, v));
  const seekTo = (t: number | undefined) => {
    if (t === undefined) return;
    usePlayback.getState().setPlayheadFrame(keyFrameOnTimeline(p.clip, t));
  };
  return (
    <Row label={p.label}>
      <ScrubInput
        aria-label={p.name}
        value={shown}
        step={p.step}
        min={p.min}
        max={p.max}
        precision={p.precision}
        suffix={p.suffix}
        onChange={(v) => (animated ? void editorCommands.setKeyframe(p.clipId, p.path, p.rel, v) : write(v))}
      />
      <button
        type="button"
        className="insp-kf"
        aria-label={`keyframe ${p.name}`}
        aria-pressed={animated}
        title={animated ? "Disable keyframes" : "Enable keyframes"}
        onClick={() => write(animated ? sampleAnim(stored, p.rel, p.fallback) : toKeyframes(stored ?? p.fallback, p.rel, p.fallback))}
      >
        <TrackIcon name="stopwatch" size={12} />
      </button>
      {animated && (
        <>
          <button
            type="button"
            className="insp-kf"
            aria-label={`prev keyframe ${p.name}`}
            title="Previous keyframe"
            onClick={() => seekTo([...times].reverse().find((t) => t < p.rel))}
          >
            ‹
          </button>
          <button
            type="button"
            className="insp-kf"
            aria-label={`toggle keyframe ${p.name}`}
            title={onKey ? "Remove keyframe" : "Add keyframe"}
            onClick={() => (onKey ? write(removeKeyframe(stored, p.rel)) : void editorCommands.setKeyframe(p.clipId, p.path, p.rel, shown))}
          >
            {onKey ? "◆" : "◇"}
          </button>
          <button
            type="button"
            className="insp-kf"
            aria-label={`next keyframe ${p.name}`}
            title="Next keyframe"
            onClick={() => seekTo(times.find((t) => t > p.rel))}
          >
            ›
          </button>
        </>
      )}
    </Row>
  );
}

const TRANSITIONS: [string, string][] = [
  ["", "None"],
  ["crossfade", "Crossfade"],
  ["dip-to-black", "Dip to black"],
  ["dip-to-white", "Dip to white"],
  ["whip", "Whip"],
  ["wipe-l", "Wipe left"],
  ["wipe-r", "Wipe right"],
  ["custom", "Custom (expr)"],
];

function TransitionSection({ clip, clipId, trackClips }: { clip: Clip; clipId: string; trackClips: Clip[] }) {
  const ordered = [...trackClips].sort((a, b) => (a.timeline_in ?? 0) - (b.timeline_in ?? 0));
  const prev = ordered[ordered.findIndex((c) => c.id === clipId) - 1];
  if (!prev) return <p className="insp-note">Needs a clip before it on the same track.</p>;
  const len = (c: Clip) => Math.max(0, (c.timeline_out ?? 0) - (c.timeline_in ?? 0));
  const longest = Math.max(1, Math.min(len(clip), len(prev)));
  const t = clip.transition_in;
  const current = t && t.kind && typeof t.duration === "number" && t.duration > 0 ? t : null;
  return (
    <>
      <Row label="In">
        <Select
          label="transition kind"
          value={current?.kind ?? ""}
          options={TRANSITIONS}
          onChange={(kind) =>
            void editorCommands.setTransition(
              clipId,
              kind === "" ? null : { kind, duration: current?.duration ?? Math.min(15, longest), ...(current?.expr ? { expr: current.expr } : {}) },
            )
          }
        />
      </Row>
      {current && (
        <Row label="Length">
          <ScrubInput
            aria-label="transition duration"
            value={current.duration ?? 1}
            min={1}
            max={longest}
            suffix="f"
            onChange={(d) => void editorCommands.setTransition(clipId, { kind: current.kind!, duration: Math.round(d), ...(current.expr ? { expr: current.expr } : {}) })}
          />
        </Row>
      )}
      {current?.kind === "custom" && (
        <Row label="Expr">
          <TextField
            label="transition expr"
            value={current.expr ?? ""}
            onCommit={(expr) => void editorCommands.setTransition(clipId, { kind: "custom", duration: current.duration ?? 1, expr })}
          />
        </Row>
      )}
    </>
  );
}

function ClipInspector({ timeline, clipId }: { timeline: Timeline; clipId: string }) {
  // Animated values are readouts: while playing they follow the playhead ten times a second.
  const playhead = Math.round(usePlayheadReadout());
  const names = useEditorMedia((s) => s.names);
  const found = findClip(timeline, clipId);
  if (!found) return <Empty>No clip selected.</Empty>;
  const { clip, track } = found;
  const kind = track.kind ?? "video";
  const fps = fpsOf(timeline);
  const duration = Math.max(0, (clip.timeline_out ?? 0) - (clip.timeline_in ?? 0));
  const rel = Math.min(duration, Math.max(0, playhead - (clip.timeline_in ?? 0)));
  const set = (props: Record<string, unknown>) => void editorCommands.setClipProperties(clipId, props);
  const anim = (path: string, name: string, label: string, fallback: number, o: Partial<AnimFieldProps>) => (
    <AnimField clip={clip} clipId={clipId} path={path} name={name} label={label} fallback={fallback} rel={rel} fps={fps} step={0.01} precision={3} {...o} />
  );
  const shownText = clipText(clip);
  // A library reference is an id; the title names its file as the library does.
  const title =
    kind === "text"
      ? shownText || "text"
      : (clip.media_ref ? (own(names, clip.media_ref) ?? clip.media_ref.split(/[\\/]/).pop()) : undefined) || clip.id || "clip";
  const canvasH = timeline.canvas?.height ?? 1080;
  const crop = { left: num(clip.crop?.left, 0), right: num(clip.crop?.right, 0), top: num(clip.crop?.top, 0), bottom: num(clip.crop?.bottom, 0) };
  const color = clip.color ?? {};
  const picture = kind !== "audio" && kind !== "text";
  return (
    <div className="insp-clip">
      <div className="insp-title">
        <span className="insp-icon">
          <TrackIcon name={kindIcon(kind)} size={12} />
        </span>
        <span className="insp-name" title={title}>
          {title}
        </span>
      </div>
      <KeyframeLane
        clip={clip}
        clipId={clipId}
        kind={kind}
        duration={duration}
        relFrame={rel}
        onSeek={(f) => usePlayback.getState().setPlayheadFrame(keyFrameOnTimeline(clip, f))}
      />
      {kind === "text" && (
        <PaneSection title="Text" id="inspector.Text">
          <TextField label="text content" multiline value={shownText} onCommit={(text) => set(clipTextPatch(clip, text))} />
          <Row label="Font">
            <TextField label="font" value={clip.style?.font ?? "sans-serif"} onCommit={(font) => set({ style: { ...clip.style, font } })} />
          </Row>
          <Row label="Size">
            <ScrubInput aria-label="font size" value={num(clip.style?.size, Math.round(canvasH * 0.06))} min={1} onChange={(v) => set({ style: { ...clip.style, size: Math.round(v) } })} />
          </Row>
          <Row label="Color">
            <ColorField label="color" value={clip.style?.color ?? "#ffffff"} onCommit={(color) => set({ style: { ...clip.style, color } })} />
          </Row>
          <Row label="Align">
            <Select label="align" value={clip.style?.align ?? "center"} options={[["left", "left"], ["center", "center"], ["right", "right"]]} onChange={(align) => set({ style: { ...clip.style, align } })} />
          </Row>
        </PaneSection>
      )}
      {kind !== "audio" && (
        <PaneSection title="Transform" id="inspector.Transform">
          {anim("transform.position.x", "px", "Pos X", 0.5, { min: 0, max: 1 })}
          {anim("transform.position.y", "py", "Pos Y", 0.5, { min: 0, max: 1 })}
          {anim("transform.scale", "scale", "Scale", 1, { min: 0.01 })}
          {anim("transform.scale_x", "scale x", "Scale X", 1, { min: 0.01 })}
          {anim("transform.scale_y", "scale y", "Scale Y", 1, { min: 0.01 })}
          <Row label="Fit">
            <Select label="fit" value={typeof clip.fit === "string" ? clip.fit : "contain"} options={[["contain", "contain"], ["cover", "cover"], ["stretch", "stretch"]]} onChange={(fit) => set({ fit })} />
          </Row>
          {anim("rotate", "rotate", "Rotate", 0, { step: 1, precision: 0, suffix: "°" })}
          {anim("opacity", "opacity", "Opacity", 1, { min: 0, max: 1, step: 0.02, precision: 2 })}
        </PaneSection>
      )}
      {picture && (
        <PaneSection title="Playback" id="inspector.Playback">
          <Row label="Speed">
            <ScrubInput aria-label="speed" value={num(clip.speed, 1)} min={0.1} step={0.05} precision={2} suffix="x" onChange={(speed) => set({ speed })} />
          </Row>
        </PaneSection>
      )}
      {picture && (
        <PaneSection title="Crop" id="inspector.Crop">
          {(["left", "right", "top", "bottom"] as const).map((edge) => (
            <Row key={edge} label={edge[0]!.toUpperCase() + edge.slice(1)}>
              <ScrubInput aria-label={`crop ${edge}`} value={crop[edge]} min={0} max={0.99} step={0.01} precision={2} onChange={(v) => set({ crop: { ...crop, [edge]: v } })} />
            </Row>
          ))}
        </PaneSection>
      )}
      {picture && (
        <PaneSection
          title="Color"
          id="inspector.Color"
          actions={
            <button type="button" className="insp-reset" onClick={() => set({ color: null })}>
              Reset color
            </button>
          }
        >
          {(
            [
              ["brightness", "Bright", -1, 1, 0],
              ["contrast", "Contrast", 0, 4, 1],
              ["saturation", "Sat", 0, 4, 1],
              ["gamma", "Gamma", 0.1, 4, 1],
            ] as const
          ).map(([key, label, min, max, dflt]) => (
            <Row key={key} label={label}>
              <ScrubInput aria-label={key} value={num(color[key], dflt)} min={min} max={max} step={0.02} precision={2} onChange={(v) => set({ color: { ...color, [key]: v } })} />
            </Row>
          ))}
        </PaneSection>
      )}
      {picture && (
        <PaneSection title="Transition" id="inspector.Transition">
          <TransitionSection clip={clip} clipId={clipId} trackClips={track.clips} />
        </PaneSection>
      )}
      {kind === "audio" && (
        <PaneSection title="Audio" id="inspector.Audio">
          {anim("volume", "volume", "Volume", 1, { min: 0, max: 2, step: 0.02, precision: 2 })}
          <Row label="Fade in">
            <ScrubInput aria-label="fade in" value={num(clip.fade?.in, 0)} min={0} suffix="f" onChange={(v) => set({ fade: { in: Math.round(v), out: num(clip.fade?.out, 0) } })} />
          </Row>
          <Row label="Fade out">
            <ScrubInput aria-label="fade out" value={num(clip.fade?.out, 0)} min={0} suffix="f" onChange={(v) => set({ fade: { in: num(clip.fade?.in, 0), out: Math.round(v) } })} />
          </Row>
        </PaneSection>
      )}
    </div>
  );
}

function CanvasInspector({ timeline }: { timeline: Timeline }) {
  const c = timeline.canvas ?? {};
  return (
    <div className="insp-clip">
      <div className="insp-heading">Project</div>
      <PaneSection title="Canvas" id="inspector.Canvas">
        <Row label="Width">
          <ScrubInput aria-label="canvas width" value={num(c.width, 1920)} min={16} step={2} onChange={(v) => void editorCommands.setCanvas({ width: Math.round(v) })} />
        </Row>
        <Row label="Height">
          <ScrubInput aria-label="canvas height" value={num(c.height, 1080)} min={16} step={2} onChange={(v) => void editorCommands.setCanvas({ height: Math.round(v) })} />
        </Row>
        <Row label="FPS">
          <ScrubInput aria-label="canvas fps" value={num(c.fps, 30)} min={1} max={120} onChange={(v) => void editorCommands.setCanvas({ fps: Math.round(v) })} />
        </Row>
      </PaneSection>
    </div>
  );
}

export function Inspector() {
  useEffect(() => {
    bindEditor();
  }, []);
  const timeline = useEditor((s) => s.timeline);
  const selection = useEditor((s) => s.selection);
  const hide = () => usePanes.getState().setVisible("inspector", false);
  let body: ReactNode;
  if (!timeline) body = <Empty>No clip selected.</Empty>;
  // Keyed by the clip, so a field's unwritten draft never carries over to the next clip.
  else if (selection) body = <ClipInspector key={selection} timeline={timeline} clipId={selection} />;
  else body = <CanvasInspector timeline={timeline} />;
  return (
    <Pane title="Inspector" onHide={hide} bodyClassName="insp-body">
      {body}
    </Pane>
  );
}
