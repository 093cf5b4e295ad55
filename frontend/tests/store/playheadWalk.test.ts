// A seeded walk over the monitor's modes, play states, edits and every door that moves the
// playhead, against a model of where each gesture means it to be. After every step the store's
// playhead, the readout, the slider and the frame the tools read agree, and lie in the mode's range.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { keyFrameOnTimeline } from "../../src/lib/timeline/geometry";
import { useEditor } from "../../src/store/editor";
import { handleEditorKey } from "../../src/store/editorKeys";
import { EDIT_STOP_GRACE_MS, timelinePlayhead, usePlayback, type MonitorMode } from "../../src/store/playback";
import { followPlayheadReadout } from "../../src/store/playheadReadout";
import { monitorDuration, seekSeconds, toggleLivePlay, transportView } from "../../src/store/transport";

const FPS = 30;

function random(seed: number): () => number {
  let s = seed >>> 0 || 1;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function key(k: string, shift = false): KeyboardEvent {
  return { key: k, ctrlKey: false, shiftKey: shift, altKey: false, metaKey: false, target: null, preventDefault() {} } as unknown as KeyboardEvent;
}

/** A timeline of back-to-back 60-frame clips, `frames` long (0: tracks but no clips). */
function timelineOf(frames: number) {
  const clips = [];
  for (let at = 0; at < frames; at += 60) clips.push({ id: `c${at}`, timeline_in: at, timeline_out: Math.min(frames, at + 60) });
  return { tracks: [{ id: "v1", kind: "video", clips }] } as never;
}

interface Model {
  mode: MonitorMode;
  timeline: number;
  render: number;
  playhead: number;
  playing: boolean;
  /** When an edit stopped playback (ms), until a gesture spends it. */
  editStopAt: number | null;
}

const range = (m: Model) => (m.mode === "live" ? m.timeline : m.render);
const clamp = (m: Model, f: number) => Math.min(range(m), Math.max(0, Number.isFinite(f) ? f : 0));

describe("the playhead across modes, edits and doors", () => {
  let shown = 0;
  let stopReadout: () => void = () => undefined;
  beforeEach(() => {
    vi.stubGlobal("document", { querySelector: () => null });
    stopReadout = followPlayheadReadout((f) => (shown = f), () => 0);
  });
  afterEach(() => {
    stopReadout();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("keeps every reader on the playhead each gesture meant, within the mode's range", () => {
    const seeds = process.env.RK_PLAYHEAD_SEED ? [Number(process.env.RK_PLAYHEAD_SEED)] : [1, 2, 3, 4, 5, 6];
    for (const seed of seeds) {
      const rnd = random(seed);
      const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)]!;
      let now = 1_000;
      vi.spyOn(performance, "now").mockImplementation(() => now);
      useEditor.setState({ projectId: "p1", timeline: timelineOf(120), selection: null, selectedIds: [], selectedGap: null });
      usePlayback.setState({ playheadFrame: 0, playing: false, editStop: null });
      usePlayback.getState().setMonitor("live", null);
      usePlayback.getState().setPlayheadFrame(0);
      const m: Model = { mode: "live", timeline: 120, render: 0, playhead: 0, playing: false, editStopAt: null };
      const trail: string[] = [];

      const gesture = (f: number) => {
        m.playhead = clamp(m, f);
        m.editStopAt = null;
      };
      const setTimeline = (frames: number) => {
        useEditor.setState({ timeline: timelineOf(frames) });
        m.timeline = frames;
        if (m.mode !== "live") return;
        if (m.playing && m.playhead > frames) {
          m.playing = false;
          m.editStopAt = now;
        }
        m.playhead = Math.min(m.playhead, frames);
      };
      const setMode = (mode: MonitorMode, render: number) => {
        usePlayback.getState().setMonitor(mode, mode === "rendered" ? render : null);
        m.mode = mode;
        m.render = render;
        m.playhead = clamp(m, m.playhead);
      };

      const doors: Record<string, () => void> = {
        Home: () => (handleEditorKey(key("Home")), gesture(0)),
        End: () => (handleEditorKey(key("End")), gesture(range(m))),
        Right: () => {
          handleEditorKey(key("ArrowRight"));
          gesture(Math.round(m.playhead) + 1);
        },
        Left: () => {
          handleEditorKey(key("ArrowLeft"));
          gesture(Math.round(m.playhead) - 1);
        },
        "Shift+Right": () => {
          handleEditorKey(key("ArrowRight", true));
          gesture(Math.round(m.playhead) + 5);
        },
        "Shift+Left": () => {
          handleEditorKey(key("ArrowLeft", true));
          gesture(Math.round(m.playhead) - 5);
        },
        slider: () => {
          const sec = (rnd() * 1.4 - 0.2) * (range(m) / FPS + 1);
          seekSeconds(sec, FPS);
          gesture(sec * FPS);
        },
        ruler: () => {
          const frame = Math.max(0, Math.round(rnd() * 600 - 50));
          usePlayback.getState().setPlayheadFrame(frame);
          gesture(frame);
        },
        "keyframe tick": () => {
          if (m.timeline === 0) return;
          const clip = { timeline_in: 60 * Math.floor(rnd() * Math.ceil(m.timeline / 60)), timeline_out: 0 };
          clip.timeline_out = Math.min(m.timeline, clip.timeline_in + 60);
          const frame = keyFrameOnTimeline(clip, Math.round(rnd() * 120));
          usePlayback.getState().setPlayheadFrame(frame);
          gesture(frame);
        },
        Space: () => {
          if (m.mode !== "live") {
            // The rendered file plays itself: its play and pause events.
            usePlayback.getState().setPlaying(!m.playing);
            m.playing = !m.playing;
            m.editStopAt = null;
            return;
          }
          toggleLivePlay(FPS, monitorDuration(usePlayback.getState().endFrame, FPS, 0), now);
          if (m.editStopAt !== null && now - m.editStopAt <= EDIT_STOP_GRACE_MS && !m.playing) {
            m.editStopAt = null;
            return;
          }
          m.editStopAt = null;
          if (!m.playing && m.playhead >= range(m)) m.playhead = 0;
          m.playing = !m.playing;
        },
        "clock step": () => {
          if (!m.playing) return;
          const frame = m.playhead + Math.round(rnd() * 20);
          usePlayback.getState().publishFrame(frame);
          m.playhead = clamp(m, frame);
        },
      };
      // Doors more often than edits, and Space and the clock often enough to edit under playback.
      const weights: Record<string, number> = { Space: 4, "clock step": 4, shrink: 3, grow: 2, "back to live": 2 };
      const weighted = (from: Record<string, () => void>) => Object.entries(from).flatMap((e) => Array<[string, () => void]>(weights[e[0]] ?? 1).fill(e));
      const changes: Record<string, () => void> = {
        shrink: () => setTimeline(Math.max(0, m.timeline - 60 * (1 + Math.floor(rnd() * 2)))),
        grow: () => setTimeline(m.timeline + 60 * (1 + Math.floor(rnd() * 3))),
        empty: () => setTimeline(0),
        "render longer": () => setMode("rendered", m.timeline + 30 + Math.round(rnd() * 200)),
        "render shorter": () => setMode("rendered", Math.max(1, Math.round(m.timeline * rnd()))),
        "back to live": () => setMode("live", m.render),
        "switch project": () => {
          // As the editor's load and the monitor do: no timeline, the playhead at 0, stopped.
          useEditor.setState({ timeline: null });
          usePlayback.getState().setPlaying(false);
          usePlayback.getState().setPlayheadFrame(0);
          m.playing = false;
          m.editStopAt = null;
          m.playhead = 0;
          setTimeline(60 * Math.floor(rnd() * 4));
        },
      };

      for (let step = 0; step < 300; ++step) {
        now += Math.round(rnd() * 900);
        const [name, act] = rnd() < 0.75 ? pick(weighted(doors)) : pick(weighted(changes));
        act();
        trail.push(`${name}→${m.mode}/${m.timeline}/${m.render}:${m.playhead}${m.playing ? "▶" : ""}`);
        const s = usePlayback.getState();
        const where = `seed ${seed} (RK_PLAYHEAD_SEED), step ${step}: ${trail.slice(-4).join(", ")}`;
        const duration = monitorDuration(s.endFrame, FPS, 0);
        const view = transportView(shown, FPS, duration);
        expect({ where, playhead: s.playheadFrame, playing: s.playing, end: s.endFrame }).toEqual({ where, playhead: m.playhead, playing: m.playing, end: range(m) });
        expect({ where, inRange: s.playheadFrame >= 0 && s.playheadFrame <= range(m) }).toEqual({ where, inRange: true });
        // The readout (shown at once while paused), the slider and the tools' frame.
        if (!s.playing) expect({ where, readout: shown, slider: view.slider }).toEqual({ where, readout: s.playheadFrame, slider: s.playheadFrame / FPS });
        expect({ where, tools: timelinePlayhead() }).toEqual({ where, tools: Math.round(Math.min(m.playhead, m.timeline)) });
      }
    }
  });
});
