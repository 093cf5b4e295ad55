// The playback clock driven frame by frame: what it publishes as the playhead and where it starts
// the sound, through scrubs, holds for a late picture and the end of the timeline.
import { describe, expect, it } from "vitest";
import { PlayClock } from "../../src/preview/playClock";
import { MAX_STALL_MS, StallGate } from "../../src/preview/stallGate";

const FPS = 30;

/** One display frame: `dt` ms after the previous one, with what happened just before it. */
interface Step {
  dt: number;
  /** The worker's stall edge. */
  starved?: boolean;
  /** A playhead move from elsewhere, in seconds. */
  scrub?: number;
}

function run(startSec: number, durationSec: number, steps: Step[]) {
  let frame = startSec * FPS;
  const audio: string[] = [];
  let ended = false;
  const gate = new StallGate();
  const clock = new PlayClock(
    {
      playheadFrame: () => frame,
      publishFrame: (f) => (frame = f),
      end: (sec) => {
        frame = sec * FPS;
        ended = true;
      },
      audioPlay: (s) => audio.push(`play ${s.toFixed(3)}`),
      audioPause: () => audio.push("pause"),
      audioSeek: (s) => audio.push(`seek ${s.toFixed(3)}`),
    },
    gate,
    FPS,
    durationSec,
  );
  let now = 1000;
  let running = clock.tick(now);
  for (const s of steps) {
    if (!running) break;
    if (s.starved !== undefined) gate.setStarved(s.starved);
    if (s.scrub !== undefined) frame = s.scrub * FPS;
    now += s.dt;
    running = clock.tick(now);
  }
  return { sec: frame / FPS, audio, ended, running };
}

const ticks = (n: number, dt = 100): Step[] => Array.from({ length: n }, () => ({ dt }));

describe("PlayClock", () => {
  it.each([
    {
      name: "runs from the start point, publishing project frames",
      start: 1,
      steps: ticks(5),
      sec: 1.5,
      audio: ["play 1.000"],
    },
    {
      name: "a scrub while running moves clock and sound",
      start: 1,
      steps: [...ticks(2), { dt: 100, scrub: 10 }, ...ticks(2)],
      sec: 10.3,
      audio: ["play 1.000", "seek 10.000"],
    },
    {
      name: "a frame key while running moves the clock but leaves the sound",
      start: 1,
      steps: [...ticks(2), { dt: 100, scrub: 1.2 + 1 / FPS }, ...ticks(1)],
      sec: 1.2 + 1 / FPS + 0.2,
      audio: ["play 1.000"],
    },
    {
      name: "scrubs during a hold win over it: sound and picture go on from the last",
      start: 1,
      steps: [
        { dt: 100, scrub: 10 },
        { dt: 60, starved: true },
        { dt: 60, scrub: 5 },
        ...ticks(3, 60),
        { dt: 60, starved: false },
        ...ticks(4),
      ],
      sec: 5.4,
      audio: ["play 1.000", "seek 10.000", "pause", "play 5.000"],
    },
    {
      name: "a hold ends after its budget and the clock runs on from where it held",
      start: 2,
      steps: [{ dt: 100, starved: true }, ...ticks(MAX_STALL_MS / 100), ...ticks(3)],
      sec: 2.3,
      audio: ["play 2.000", "pause", "play 2.000"],
    },
    {
      name: "after a hold the sound starts where the picture's clock is, not at its frame's start",
      start: 1,
      steps: [{ dt: 50 }, { dt: 20, starved: true }, ...ticks(3), { dt: 20, starved: false }, { dt: 50 }],
      sec: 1.1,
      audio: ["play 1.000", "pause", "play 1.050"],
    },
  ])("$name", ({ start, steps, sec, audio }) => {
    const r = run(start, 20, steps);
    expect(r.sec).toBeCloseTo(Math.floor(sec * FPS + 1e-6) / FPS, 6);
    expect(r.audio).toEqual(audio);
    expect(r.ended).toBe(false);
  });

  it("stops exactly at the end", () => {
    const r = run(12.9, 13, ticks(5));
    expect(r).toMatchObject({ sec: 13, ended: true, running: false });
  });
});
