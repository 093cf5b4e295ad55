// The program monitor: the live composite of the active project's timeline, its transport, the
// playback clock that drives the playhead and the preview audio, the zoom selector and the master
// level meter.
import { useEffect, useMemo, useRef, useState } from "react";
import { Pane } from "../ui/Pane";
import { useProjects } from "../../store/projects";
import { usePlayback } from "../../store/playback";
import { usePlayheadReadout } from "../../store/playheadReadout";
import { monitorDuration, renderedPlayhead, renderedSeekTo, seekSeconds, toggleLivePlay, transportView, type RenderedSeek } from "../../store/transport";
import { useEditor } from "../../store/editor";
import { useChat } from "../../store/chat";
import { useImportJobs } from "../../store/importJobs";
import { useEditorMedia } from "../../store/editorMedia";
import { followPreviewProject, usePreviewPlan } from "../../preview/planStore";
import { StallGate } from "../../preview/stallGate";
import { PlayClock } from "../../preview/playClock";
import { DEFAULT_CANVAS, type RenderPlan } from "../../preview/plan";
import type { Timeline } from "../../lib/timeline/types";
import { PreviewAudio } from "../../preview/audio";
import { conformAudio, previewSourceUrl } from "../../preview/engineApi";
import { MASTER, setLevelSource } from "../../preview/meter";
import { PreviewCanvas, type Zoom } from "./PreviewCanvas";
import { AudioMeter } from "./AudioMeter";
import { StageOverlay } from "./StageOverlay";
import "./preview.css";

const ZOOMS: Zoom[] = ["fit", 0.1, 0.25, 0.5, 0.75, 1, 1.5, 2, 4];
const zoomLabel = (z: Zoom) => (z === "fit" ? "Fit" : `${Math.round(z * 100)}%`);

/**
 * Whether the monitor has a timeline to show: one with at least one track, clips or none (an
 * emptied project still shows, and keeps the thumbnail of, its empty stage). Until the editor's
 * copy of the timeline is there, a plan with clips says so too.
 */
export function timelineHasTracks(timeline: Pick<Timeline, "tracks"> | null | undefined, plan: RenderPlan | null | undefined): boolean {
  return (timeline?.tracks?.length ?? 0) > 0 || (!!plan && plan.clips.length > 0);
}

/** The rendered file the monitor can show: the chat session's, else the active project's summary's. */
export function renderedFileOf(session: unknown, summary: unknown): string | null {
  for (const from of [session, summary]) {
    const f = from && typeof from === "object" ? (from as { final_mp4?: unknown }).final_mp4 : null;
    if (typeof f === "string" && f !== "") return f;
  }
  return null;
}

export function ProgramMonitorView() {
  const active = useProjects((s) => s.active);
  const projectId = active?.id ?? null;
  useEffect(() => followPreviewProject(projectId), [projectId]);
  const payload = usePreviewPlan((s) => (s.projectId === projectId ? s.payload : null));
  const plan = payload?.plan ?? null;
  const [zoom, setZoom] = useState<Zoom>("fit");
  const [cropMode, setCropMode] = useState(false);
  const timeline = useEditor((s) => (s.projectId === projectId ? s.timeline : null));
  const gate = useMemo(() => new StallGate(), []);
  const audio = useMemo(() => new PreviewAudio(), []);
  const hasTracks = timelineHasTracks(timeline, plan);
  const liveDuration = plan ? plan.durationSec : 0;

  // A rendered video the assistant made, shown instead of the live composite on request.
  const finalRef = useChat((s) => renderedFileOf(s.projectId === projectId ? s.session : null, active));
  const [renderedUrl, setRenderedUrl] = useState<string | null>(null);
  const [mode, setMode] = useState<"live" | "rendered">("live");
  const [renderedDuration, setRenderedDuration] = useState<number | null>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    setRenderedUrl(null);
    if (!projectId || !finalRef) return;
    let live = true;
    previewSourceUrl(projectId, finalRef).then(
      (a) => live && setRenderedUrl(a.url),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [projectId, finalRef]);
  useEffect(() => setMode("live"), [projectId]);
  useEffect(() => {
    usePlayback.getState().setPlaying(false);
    setRenderedDuration(null);
  }, [projectId, renderedUrl]);
  const showRendered = !!renderedUrl && (mode === "rendered" || !hasTracks);
  const fpsRaw = plan?.canvas.fps ?? active?.settings?.canvas?.fps ?? 30;
  const fps = fpsRaw > 0 ? fpsRaw : 30;
  // The playhead's range is the playback store's: the timeline's end, or the render's measured
  // length in Rendered mode. The plan's length stands in only until the editor has a timeline.
  useEffect(() => {
    usePlayback.getState().setMonitor(showRendered ? "rendered" : "live", renderedDuration === null ? null : renderedDuration * fps);
  }, [showRendered, renderedDuration, fps]);
  const endFrame = usePlayback((s) => s.endFrame);
  const duration = monitorDuration(endFrame, fps, showRendered ? (renderedDuration ?? liveDuration) : liveDuration);
  const cw = plan?.canvas.w ?? active?.settings?.canvas?.width ?? DEFAULT_CANVAS.w;
  const ch = plan?.canvas.h ?? active?.settings?.canvas?.height ?? DEFAULT_CANVAS.h;
  // The editor's playhead is in frames; the monitor works in seconds.
  const playing = usePlayback((s) => s.playing);
  const processing = useEditorMedia((s) => s.processing);
  const importing = useImportJobs((s) => s.jobs.length > 0) || processing;
  const playhead = usePlayback((s) => s.playheadFrame) / fps;
  const intent = usePlayback((s) => s.intent);
  const playIntent = usePlayback((s) => s.playIntent);
  const readoutFrame = usePlayheadReadout();

  // The audio engine: bound to the project, fed its conformed windows through the engine.
  useEffect(() => {
    setLevelSource(audio);
    return () => {
      setLevelSource(null);
      audio.dispose();
    };
  }, [audio]);
  useEffect(() => {
    audio.setProject(projectId);
    audio.setFetcher(
      projectId
        ? async (source, start, end) => {
            const w = await conformAudio(projectId, source, start, end);
            if (!w.url) return null;
            const res = await fetch(w.url);
            return res.ok ? await res.arrayBuffer() : null;
          }
        : null,
    );
    // The rendered video plays its own sound.
    if (showRendered) audio.pause();
    else audio.load(payload?.audio);
  }, [audio, projectId, payload, showRendered]);

  // Playback stops on a project change.
  useEffect(() => {
    usePlayback.getState().setPlaying(false);
    usePlayback.getState().setPlayheadFrame(0);
  }, [projectId]);

  // The playback clock (preview/playClock): one step per display frame.
  useEffect(() => {
    if (showRendered || !playing || !(duration > 0)) return;
    const store = usePlayback.getState;
    const clock = new PlayClock(
      {
        playheadFrame: () => store().playheadFrame,
        publishFrame: (frame) => store().publishFrame(frame),
        end: (sec) => {
          store().setPlayheadFrame(sec * fps);
          store().setPlaying(false);
        },
        audioPlay: (sec) => audio.play(sec),
        audioPause: () => audio.pause(),
        audioSeek: (sec) => audio.seek(sec),
      },
      gate,
      fps,
      duration,
    );
    let raf = requestAnimationFrame(function tick(now) {
      if (clock.tick(now)) raf = requestAnimationFrame(tick);
    });
    return () => {
      cancelAnimationFrame(raf);
      audio.pause();
    };
  }, [playing, duration, fps, gate, audio, showRendered]);

  // Rendered mode: the video is the clock; a gesture on the playhead seeks it, also one that left
  // the playhead's value as it was (End at the end, the slider at the range's end), and so does
  // entering the mode. Play and pause are the video's own.
  const seekedFor = useRef<{ url: string | null; intent: number }>({ url: null, intent: -1 });
  const sought = useRef<RenderedSeek | null>(null);
  useEffect(() => {
    const v = videoRef.current;
    const url = showRendered ? renderedUrl : null;
    const last = seekedFor.current;
    seekedFor.current = { url, intent };
    if (last.url !== url) sought.current = null;
    if (!url || !v) return;
    if (last.url === url && (intent === last.intent || intent === playIntent)) return;
    const frame = usePlayback.getState().playheadFrame;
    const to = renderedSeekTo(v.currentTime, frame, fps, Number.isFinite(v.duration) ? v.duration : Infinity);
    if (to === null) return;
    sought.current = { sec: to, frame };
    v.currentTime = to;
  }, [showRendered, intent, playIntent, fps, renderedUrl]);

  const togglePlay = () => {
    if (showRendered) {
      const v = videoRef.current;
      if (!v) return;
      if (!v.paused) return v.pause();
      // Paused at the end (on the file's last frame), play starts again from 0, as the live one does.
      const pb = usePlayback.getState();
      if (pb.endFrame !== null && pb.playheadFrame >= pb.endFrame) {
        pb.setPlayheadFrame(0);
        v.currentTime = 0;
      }
      void v.play().catch(() => undefined);
      return;
    }
    audio.prime();
    toggleLivePlay(fps, duration);
  };
  useEffect(() => {
    const onToggle = () => togglePlay();
    window.addEventListener("tavro:toggle-play", onToggle);
    return () => window.removeEventListener("tavro:toggle-play", onToggle);
  });

  const shown = transportView(readoutFrame, fps, duration);

  const actions = (
    <span className="monitor-actions">
      <span className="monitor-meta">
        {active ? active.name || active.id : "No project"}
        <span className="monitor-dim">
          {cw}×{ch} · {fps}fps
        </span>
      </span>
      {renderedUrl && hasTracks && (
        <span className="monitor-mode" role="group" aria-label="display mode">
          {(["live", "rendered"] as const).map((m) => (
            <button key={m} type="button" className={mode === m ? "on" : ""} aria-pressed={mode === m} onClick={() => setMode(m)}>
              {m === "live" ? "Live" : "Rendered"}
            </button>
          ))}
        </span>
      )}
      {hasTracks && !showRendered && (
        <select
          className="monitor-zoom"
          aria-label="canvas zoom"
          title="Canvas zoom"
          value={String(zoom)}
          onChange={(e) => setZoom(e.target.value === "fit" ? "fit" : Number(e.target.value))}
        >
          {ZOOMS.map((z) => (
            <option key={String(z)} value={String(z)}>
              {zoomLabel(z)}
            </option>
          ))}
        </select>
      )}
      {hasTracks && !showRendered && (
        <button
          type="button"
          className={`monitor-crop${cropMode ? " on" : ""}`}
          aria-label="crop mode"
          aria-pressed={cropMode}
          title="Crop (C)"
          onClick={() => setCropMode((c) => !c)}
        >
          Crop
        </button>
      )}
    </span>
  );

  return (
    <Pane title="Program" className="monitor-pane" bodyClassName="monitor-body program-monitor" actions={actions}>
      <div className="program-stage">
        {importing && (
          <div className="program-badge" role="status">
            Processing imported media…
          </div>
        )}
        {showRendered ? (
          <video
            ref={videoRef}
            className="program-rendered"
            src={renderedUrl!}
            onClick={togglePlay}
            onTimeUpdate={(e) => usePlayback.getState().publishFrame(renderedPlayhead(e.currentTarget.currentTime, e.currentTarget.paused, sought.current, fps))}
            onDurationChange={(e) => setRenderedDuration(Number.isFinite(e.currentTarget.duration) ? e.currentTarget.duration : null)}
            onPlay={() => usePlayback.getState().setPlaying(true)}
            onPause={() => usePlayback.getState().setPlaying(false)}
          />
        ) : hasTracks ? (
          <PreviewCanvas
            projectId={projectId}
            plan={plan}
            hasTracks={hasTracks}
            urls={payload?.urls ?? {}}
            colours={payload?.colours}
            time={playhead}
            zoom={zoom}
            playing={playing}
            onStalled={(s) => gate.setStarved(s)}
            intent={intent}
            playIntent={playIntent}
            onPausedAt={(sec, pause) => {
              // The window's pictures ran a little ahead of the published playhead: it lands on the
              // one that was seen, unless a gesture came after the pause.
              usePlayback.getState().landPause(pause, Math.round(sec * fps));
            }}
          >
            <StageOverlay timeline={timeline} time={playhead} cropMode={cropMode} />
          </PreviewCanvas>
        ) : (
          <div className="program-empty">No timeline yet — ask the agent to build one.</div>
        )}
      </div>
      {duration > 0 && (
        <div className="monitor-bar transport">
          <button type="button" className="transport-play" aria-label={playing ? "pause" : "play"} onClick={togglePlay}>
            {playing ? "❚❚" : "▶"}
          </button>
          <input
            className="transport-slider"
            type="range"
            min={0}
            max={duration}
            step={0.05}
            value={shown.slider}
            aria-label="preview time"
            onChange={(e) => seekSeconds(Number(e.target.value), fps)}
          />
          <span className="timecode" data-testid="preview-timecode">
            {shown.text}
          </span>
          <AudioMeter channel={MASTER} label="master level" orientation="horizontal" className="transport-meter" />
        </div>
      )}
    </Pane>
  );
}
