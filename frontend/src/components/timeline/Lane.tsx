// One track's lane and the clip boxes on it: the still, text or waveform, the label, the volume
// line with its keys (audio), fade wedges and knobs, trim strips, and the transition widgets on
// top. The handles only carry data attributes; the panel routes every press.
import { memo, type PointerEvent as ReactPointerEvent } from "react";
import { TRIM_W, clipLabel, frameToX, keyFrameOnTimeline } from "../../lib/timeline/geometry";
import { keyTimes } from "../../lib/timeline/anim";
import type { Clip, Keyframe } from "../../lib/timeline/types";
import { bandFrac } from "../../lib/timeline/volumeBand";
import { ClipThumbnail } from "../ClipThumbnail";
import { useClipMediaStatus, useEditorMedia } from "../../store/editorMedia";
import { ClipWaveform } from "../preview/ClipWaveform";
import { kindOf, type Ghost, type Row, type TransitionGhost } from "./rows";
import { TrackHeader } from "./TrackHeader";

const KNOB = 10;
/** Two trim strips and two knobs need this much width. */
const KNOBS_MIN_W = 36;

interface LaneProps {
  row: Row;
  fps: number;
  zoom: number;
  /** Ids of the selected clips on this row, blank-separated (a string keeps the memo cheap). */
  selected: string;
  /** The running drag's ghost when it concerns a clip of this row. */
  ghost: Ghost | null;
  transitionGhost: TransitionGhost | null;
  projectId: string | null;
  dropTarget: boolean;
  /** The horizontal span, in content pixels, whose clips are drawn. */
  viewX0: number;
  viewX1: number;
  /** A press on the track's label strip (not one of its buttons): a restack drag. */
  onStripDown: (e: ReactPointerEvent, row: Row) => void;
}

export const Lane = memo(function Lane({ row, fps, zoom, selected, ghost, transitionGhost, projectId, dropTarget, viewX0, viewX1, onStripDown }: LaneProps) {
  const ids = new Set(selected.split(" "));
  const kind = kindOf(row.track);
  const clips = row.track.clips;
  return (
    <div
      className={`tl-row kind-${kind}${row.track.locked ? " locked" : ""}${row.track.hidden || row.track.mute ? " muted" : ""}`}
      style={{ top: row.top, height: row.height }}
      aria-label={`track ${row.label}`}
    >
      <TrackHeader row={row} onStripDown={onStripDown} />
      <div
        className={`tl-lane${dropTarget ? " drop-target" : ""}`}
        style={{ height: row.laneH }}
        data-tavro-drop="track"
        data-track-id={row.track.id}
        data-track-kind={kind}
      >
        {clips.map((c, i) => {
          // Only boxes near the visible span are drawn: a long timeline would otherwise hold
          // thousands of boxes that every pointer move, paint and commit has to walk. A box being
          // dragged stays, whatever its place.
          const dragged = ghost !== null && ghost.clipId === c.id;
          if (!dragged && !nearView(c, fps, zoom, viewX0, viewX1)) return null;
          const id = c.id ?? `${row.label}:${i}`;
          return (
            <ClipBox
              key={id}
              clip={c}
              id={id}
              trackKind={kind}
              fps={fps}
              zoom={zoom}
              selected={c.id !== undefined && ids.has(c.id)}
              ghost={dragged ? ghost : null}
              projectId={projectId}
            />
          );
        })}
        {clips.map((c, i) =>
          c.transition_in?.kind && (c.transition_in.duration ?? 0) > 0 && nearView(c, fps, zoom, viewX0, viewX1) ? (
            <TransitionWidget
              key={`tr-${c.id ?? i}`}
              clip={c}
              cutFrame={ghost && ghost.clipId === c.id ? ghost.in : (c.timeline_in ?? 0)}
              duration={transitionGhost && transitionGhost.clipId === c.id ? transitionGhost.duration : c.transition_in.duration!}
              fps={fps}
              zoom={zoom}
            />
          ) : null,
        )}
      </div>
    </div>
  );
});

function nearView(clip: Clip, fps: number, zoom: number, x0: number, x1: number): boolean {
  return frameToX(clip.timeline_out ?? 0, fps, zoom) >= x0 && frameToX(clip.timeline_in ?? 0, fps, zoom) <= x1;
}

// Memoised: during a drag only the dragged clip's ghost changes, so its neighbours skip rendering.
const ClipBox = memo(function ClipBox({
  clip,
  id,
  trackKind,
  fps,
  zoom,
  selected,
  ghost,
  projectId,
}: {
  clip: Clip;
  id: string;
  trackKind: string;
  fps: number;
  zoom: number;
  selected: boolean;
  ghost: Ghost | null;
  projectId: string | null;
}) {
  const tin = clip.timeline_in ?? 0;
  const tout = clip.timeline_out ?? 0;
  const left = frameToX(tin, fps, zoom);
  const w = Math.max(2, frameToX(tout, fps, zoom) - left);
  const span = Math.max(1, tout - tin);
  const names = useEditorMedia((s) => s.names);
  const label = clipLabel(clip, names);
  const audio = trackKind === "audio";
  const status = useClipMediaStatus(audio ? null : clip.media_ref);
  const fadeIn = ghost?.fadeIn ?? clip.fade?.in ?? 0;
  const fadeOut = ghost?.fadeOut ?? clip.fade?.out ?? 0;
  const fadeInW = (Math.max(0, fadeIn) / span) * w;
  const fadeOutW = (Math.max(0, fadeOut) / span) * w;
  const knobAt = (fadeW: number) => Math.max(TRIM_W, Math.min(w - 18, fadeW - KNOB / 2));
  // A move or trim draws its own ghost box; fades and volume keys are drawn on the clip itself.
  const dragged = ghost !== null && ghost.fadeIn === undefined && ghost.fadeOut === undefined && ghost.volT === undefined;
  return (
    <div
      className={`tl-clip kind-${clip.kind ?? trackKind}${selected ? " selected" : ""}${clip.disabled ? " disabled" : ""}${
        dragged ? " dragging" : ""
      }${fadeIn > 0 || fadeOut > 0 ? " has-fade" : ""}`}
      style={{ left, width: w }}
      data-clip-id={clip.id}
      aria-label={`clip ${label}`}
      title={label}
    >
      {audio ? (
        projectId && typeof clip.media_ref === "string" ? (
          <ClipWaveform projectId={projectId} source={clip.media_ref} {...waveformWindow(clip, fps)} />
        ) : null
      ) : (
        <ClipThumbnail store={projectId} clip={clip} kind={trackKind} status={status} />
      )}
      {trackKind !== "text" && <span className="tl-clip-label">{label}</span>}
      {audio && <VolumeBand clip={clip} span={span} ghost={ghost} />}
      {(fadeIn > 0 || fadeOut > 0) && (
        <svg className="tl-fade-wedges" viewBox={`0 0 ${w} 100`} preserveAspectRatio="none" aria-hidden="true">
          {fadeIn > 0 && <polygon points={`0,0 ${fadeInW},0 0,100`} />}
          {fadeOut > 0 && <polygon points={`${w},0 ${w - fadeOutW},0 ${w},100`} />}
        </svg>
      )}
      <span className="tl-trim l" data-edge="l" aria-label="trim start" />
      <span className="tl-trim r" data-edge="r" aria-label="trim end" />
      {selected &&
        clipKeyTimes(clip).map((t) => (
          <span
            key={`kf-${t}`}
            className="tl-kftick"
            data-kftick={keyFrameOnTimeline(clip, t)}
            title={`Keyframe ${tin + t}`}
            style={{ left: (Math.min(span, Math.max(0, t)) / span) * w }}
          />
        ))}
      {w >= KNOBS_MIN_W && (
        <>
          <span
            className={`tl-fade-knob${fadeIn > 0 ? " set" : ""}`}
            data-fade="in"
            role="slider"
            aria-label="fade in"
            aria-valuenow={fadeIn}
            title="Drag right for a fade in"
            style={{ left: knobAt(fadeInW) }}
          />
          <span
            className={`tl-fade-knob${fadeOut > 0 ? " set" : ""}`}
            data-fade="out"
            role="slider"
            aria-label="fade out"
            aria-valuenow={fadeOut}
            title="Drag left for a fade out"
            style={{ right: knobAt(fadeOutW) }}
          />
        </>
      )}
    </div>
  );
});

/** Every distinct key time (clip-relative) of the properties a selected clip marks on its box. */
function clipKeyTimes(clip: Clip): number[] {
  const times = new Set([clip.rotate, clip.opacity, clip.volume].flatMap((value) => keyTimes(value)));
  return [...times].sort((a, b) => a - b);
}

/** The source window an audio clip plays, in seconds: its waveform shows that, not the whole file. */
function waveformWindow(clip: Clip, fps: number): { inSec: number; outSec: number } {
  const sIn = typeof clip.source_in === "number" ? clip.source_in : 0;
  const sOut =
    typeof clip.source_out === "number" && clip.source_out > sIn
      ? clip.source_out
      : sIn + Math.max(0, (clip.timeline_out ?? 0) - (clip.timeline_in ?? 0));
  return { inSec: sIn / fps, outSec: sOut / fps };
}

function volumeKeys(clip: Clip, ghost: Ghost | null): { t: number; v: number }[] | null {
  if (!Array.isArray(clip.volume)) return null;
  let keys = (clip.volume as Keyframe[])
    .filter((k) => k && typeof k.t === "number" && typeof k.v === "number")
    .map((k) => ({ t: k.t, v: k.v }));
  if (ghost && ghost.volFrom !== undefined && ghost.volT !== undefined && ghost.volV !== undefined) {
    const moved = { t: ghost.volT, v: ghost.volV };
    keys = [...keys.filter((k) => k.t !== ghost.volFrom && k.t !== moved.t), moved];
  }
  return keys.sort((a, b) => a.t - b.t);
}

/** The volume line over an audio clip, with a handle on each key. */
function VolumeBand({ clip, span, ghost }: { clip: Clip; span: number; ghost: Ghost | null }) {
  const keys = volumeKeys(clip, ghost);
  const constant = typeof clip.volume === "number" && Number.isFinite(clip.volume) ? clip.volume : 1;
  const pos = (t: number) => Math.min(1, Math.max(0, t / span));
  const points =
    keys && keys.length > 0
      ? [
          [0, bandFrac(keys[0]!.v)],
          ...keys.map((k) => [pos(k.t), bandFrac(k.v)]),
          [1, bandFrac(keys[keys.length - 1]!.v)],
        ]
      : [
          [0, bandFrac(constant)],
          [1, bandFrac(constant)],
        ];
  return (
    <div className="tl-volume-band" data-volume-band="">
      <svg viewBox="0 0 1 1" preserveAspectRatio="none" aria-hidden="true">
        <polyline points={points.map(([x, y]) => `${x},${y}`).join(" ")} vectorEffect="non-scaling-stroke" />
      </svg>
      {keys?.map((k) => (
        <span
          key={k.t}
          className="tl-volkey"
          role="slider"
          aria-label="volume key"
          aria-valuenow={k.v}
          data-volkey={k.t}
          style={{ left: `${pos(k.t) * 100}%`, top: `${bandFrac(k.v) * 100}%` }}
        />
      ))}
    </div>
  );
}

function TransitionWidget({
  clip,
  cutFrame,
  duration,
  fps,
  zoom,
}: {
  clip: Clip;
  cutFrame: number;
  duration: number;
  fps: number;
  zoom: number;
}) {
  const half = frameToX(duration / 2, fps, zoom);
  const cut = frameToX(cutFrame, fps, zoom);
  const width = Math.max(6, 2 * half);
  const tip = `${clip.transition_in?.kind ?? ""} · ${duration}f — drag either edge`;
  return (
    <div className="tl-transition" style={{ left: cut - width / 2, width }} data-transition-of={clip.id}>
      <svg viewBox="0 0 1 1" preserveAspectRatio="none" aria-hidden="true">
        <line x1="0" y1="0" x2="1" y2="1" vectorEffect="non-scaling-stroke" />
        <line x1="0" y1="1" x2="1" y2="0" vectorEffect="non-scaling-stroke" />
      </svg>
      <span className="tl-transition-grip l" data-trans-grip="l" aria-label="transition resize start" title={tip} />
      <span className="tl-transition-grip r" data-trans-grip="r" aria-label="transition resize end" title={tip} />
    </div>
  );
}
