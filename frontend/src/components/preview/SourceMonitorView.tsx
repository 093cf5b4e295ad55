// The source monitor: plays or shows the library item selected in the file tree, independent of
// the timeline.
import { useEffect, useRef, useState } from "react";
import { kindOf as mediaKindOf } from "../../lib/mediaKinds";
import { useEditorMedia } from "../../store/editorMedia";
import { useProjects } from "../../store/projects";
import { useLibrarySelection } from "../../preview/librarySelection";
import { previewSourceUrl } from "../../preview/engineApi";
import { runTool } from "../../engine/library";
import "./preview.css";
import { own } from "../../lib/own";

function kindOf(path: string): "video" | "audio" | "image" | null {
  const kind = mediaKindOf(path);
  return kind === "subtitle" ? null : kind;
}

function clock(s: number | null): string {
  if (s === null) return "--:--";
  if (!Number.isFinite(s) || s < 0) return "0:00";
  const m = Math.floor(s / 60);
  return `${m}:${String(Math.floor(s % 60)).padStart(2, "0")}`;
}

const positive = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : null);

/** What is known of a source file's length, each in seconds or null. */
export interface SourceLengths {
  /** The media element's `duration` (Infinity or NaN for a file that stores none). */
  element: number;
  /** The engine's probe of the file. */
  probed: number | null;
  /** The end of what the element can seek to. */
  seekable: number | null;
  /** The furthest point played or sought to. */
  reached: number;
}

/**
 * The source monitor's range in seconds: the file's stored length, else the engine's probe, else
 * what the element can seek to; never short of a point already reached (an estimate of a file
 * without a stored length can fall short of it). Null while nothing is known.
 */
export function sourceDuration(l: SourceLengths): number | null {
  const known = positive(l.element) ?? positive(l.probed) ?? positive(l.seekable);
  const reached = positive(l.reached);
  if (known === null) return reached;
  return reached === null ? known : Math.max(known, reached);
}

type Resolved = { state: "idle" } | { state: "loading" } | { state: "failed" } | { state: "ready"; url: string; kind: ReturnType<typeof kindOf> };

export function SourceMonitorView() {
  const projectId = useProjects((s) => s.active?.id ?? null);
  const ref = useLibrarySelection((s) => s.selectedLibraryRef);
  const [res, setRes] = useState<Resolved>({ state: "idle" });
  const media = useRef<HTMLVideoElement & HTMLAudioElement>(null);
  const [time, setTime] = useState(0);
  const [lengths, setLengths] = useState<SourceLengths>({ element: Number.NaN, probed: null, seekable: null, reached: 0 });
  const dur = sourceDuration(lengths);
  const [playing, setPlaying] = useState(false);
  const [noPicture, setNoPicture] = useState(false);

  useEffect(() => {
    setTime(0);
    setLengths({ element: Number.NaN, probed: null, seekable: null, reached: 0 });
    setPlaying(false);
    setNoPicture(false);
    if (!ref || !projectId) {
      setRes({ state: "idle" });
      return;
    }
    let live = true;
    setRes({ state: "loading" });
    previewSourceUrl(projectId, ref).then(
      (a) => {
        if (!live) return;
        if (!a.url) setRes({ state: "failed" });
        else setRes({ state: "ready", url: a.url, kind: kindOf(a.path ?? "") ?? kindOf(ref) });
      },
      () => live && setRes({ state: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [ref, projectId]);

  // A library reference is an id: the title names its file as the library does.
  const names = useEditorMedia((s) => s.names);
  const name = ref ? (own(names, ref) ?? ref.slice(ref.lastIndexOf("/") + 1)) : "";
  // The element learns nothing of a file that stores no length (a recording muxed as it was made):
  // the engine's probe is asked then.
  const elementKnown = positive(lengths.element) !== null;
  const ready = res.state === "ready";
  useEffect(() => {
    if (!ready || elementKnown || !ref || !projectId) return;
    let live = true;
    runTool<{ ok?: boolean; duration_s?: unknown }>(projectId, "probe_media", { media_ref: ref }).then(
      (probe) => live && setLengths((l) => ({ ...l, probed: probe?.ok ? positive(probe.duration_s) : null })),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [ready, elementKnown, ref, projectId]);
  const learn = () => {
    const m = media.current;
    if (!m) return;
    const seekable = m.seekable.length > 0 ? m.seekable.end(m.seekable.length - 1) : null;
    setLengths((l) => ({ ...l, element: m.duration, seekable, reached: Math.max(l.reached, m.currentTime) }));
  };
  const toggle = () => {
    const m = media.current;
    if (!m) return;
    if (m.paused) void m.play().catch(() => undefined);
    else m.pause();
  };

  let body;
  if (!ref) body = <div className="source-note">Click a library clip to preview it here.</div>;
  else if (res.state === "loading" || res.state === "idle") body = <div className="source-note">Loading…</div>;
  else if (res.state === "failed") body = <div className="source-note">Couldn't resolve this file.</div>;
  else if (res.kind === "image") body = <img className="source-image" src={res.url} alt={name} />;
  else if (res.kind === "video" || res.kind === "audio") {
    const common = {
      ref: media,
      src: res.url,
      onTimeUpdate: () => {
        setTime(media.current?.currentTime ?? 0);
        learn();
      },
      onDurationChange: learn,
      onPlay: () => setPlaying(true),
      onPause: () => setPlaying(false),
    };
    body = (
      <>
        {res.kind === "video" ? (
          <video
            {...common}
            className="source-video"
            style={noPicture ? { display: "none" } : undefined}
            onLoadedMetadata={() => setNoPicture(!(media.current && media.current.videoWidth > 0))}
            onClick={toggle}
          />
        ) : (
          <audio {...common} />
        )}
        {(res.kind === "audio" || noPicture) && <div className="source-music">♪</div>}
      </>
    );
  } else body = <div className="source-note">No preview for this file type.</div>;

  const player = res.state === "ready" && (res.kind === "video" || res.kind === "audio");
  return (
    <div className="source-monitor" aria-label="Source">
      <div className="subpane-header">
        Source{name && <span className="source-name">{name}</span>}
      </div>
      <div className="stage source-stage source-body">{body}</div>
      {player && (
        <div className="monitor-bar transport">
          <button type="button" className="transport-play" aria-label={playing ? "pause" : "play"} onClick={toggle}>
            {playing ? "❚❚" : "▶"}
          </button>
          {dur !== null && (
            <input
              className="transport-slider"
              type="range"
              min={0}
              max={dur}
              step={0.05}
              value={Math.min(time, dur)}
              aria-label="source time"
              onChange={(e) => {
                if (media.current) media.current.currentTime = Math.min(Math.max(0, Number(e.target.value)), dur);
              }}
            />
          )}
          <span className="timecode">
            {clock(time)} / {clock(dur)}
          </span>
        </div>
      )}
    </div>
  );
}
