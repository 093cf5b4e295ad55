import { describe, expect, it } from "vitest";
import { HEADER_BYTES, HostMonitor, PAUSE_ANSWER_MS, WindowRoad, clockMessage, isJump, pictureMessage, stillTime, windowWord, type WindowWord } from "../../src/preview/hostMonitor";

class FakeSocket {
  readyState = 0;
  bufferedAmount = 0;
  binaryType: BinaryType = "blob";
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  sent: ArrayBuffer[] = [];
  send(data: ArrayBuffer) {
    this.sent.push(data);
  }
  close() {
    this.readyState = 3;
  }
}

const kindOf = (b: ArrayBuffer) => new DataView(b).getUint32(4, true);

describe("hostMonitor", () => {
  it("lays out a picture message as the window reads it", () => {
    const { buffer, pixels } = pictureMessage({ x: 10.4, y: -2, w: 960, h: 540 }, 4, 2, 1234.5);
    const v = new DataView(buffer);
    expect(String.fromCharCode(...new Uint8Array(buffer, 0, 4))).toBe("RKMP");
    expect([1, 10, -2, 960, 540, 4, 2]).toEqual([4, 8, 12, 16, 20, 24, 28].map((at) => (at >= 8 && at <= 20 ? v.getInt32(at, true) : v.getUint32(at, true))));
    expect(v.getFloat64(32, true)).toBe(1234.5);
    expect(buffer.byteLength).toBe(HEADER_BYTES + 4 * 2 * 1.5);
    expect(pixels.byteOffset).toBe(HEADER_BYTES);
  });

  it("sends only on an open socket that is not backed up, reconnects after a pause, and hides what it showed", () => {
    let now = 0;
    const sockets: FakeSocket[] = [];
    const host = new HostMonitor("ws://x/ws", undefined, () => (sockets.push(new FakeSocket()), sockets.at(-1)!) as never, () => now);
    expect(host.canSend()).toBe(false); // connecting
    sockets[0]!.readyState = 1;
    expect(host.canSend()).toBe(true);
    sockets[0]!.bufferedAmount = 64 << 20;
    expect(host.canSend()).toBe(false);
    sockets[0]!.bufferedAmount = 0;
    host.hide(); // nothing shown yet: nothing sent
    host.send(pictureMessage({ x: 0, y: 0, w: 1, h: 1 }, 1, 1, 0).buffer);
    expect(host.shown).toBe(true);

    // The window's side went away: a new socket, but not more than once a second.
    sockets[0]!.readyState = 3;
    host.hide();
    expect(host.shown).toBe(true);
    expect(sockets).toHaveLength(1);
    now = 1500;
    host.hide();
    expect(sockets).toHaveLength(2);
    sockets[1]!.readyState = 1;
    host.hide();
    expect(host.shown).toBe(false);
    expect(sockets[1]!.sent.map(kindOf)).toEqual([0]);
    expect(sockets[0]!.sent.map(kindOf)).toEqual([1]);
  });

  it("lays out the playback clock, and follows the window's word on who draws", () => {
    const buffer = clockMessage({ box: { x: 1, y: 2, w: 480, h: 270 }, columns: 960, rows: 540, atMs: 99.5, timeSec: 12.25, generation: 3, projectId: "pé" });
    const v = new DataView(buffer);
    expect(kindOf(buffer)).toBe(2);
    expect([v.getUint32(24, true), v.getUint32(28, true), v.getFloat64(32, true)]).toEqual([960, 540, 99.5]);
    expect([v.getFloat64(HEADER_BYTES, true), v.getUint32(HEADER_BYTES + 8, true), v.getUint32(HEADER_BYTES + 12, true)]).toEqual([12.25, 3, 3]);
    expect(new TextDecoder().decode(new Uint8Array(buffer, HEADER_BYTES + 16))).toBe("pé");

    const sockets: FakeSocket[] = [];
    const heard: (WindowWord | { word: "closed" })[] = [];
    const host = new HostMonitor("ws://x/ws", (w) => heard.push(w), () => (sockets.push(new FakeSocket()), sockets.at(-1)!) as never, () => 0);
    host.canSend();
    const socket = sockets[0]!;
    const at = { box: { x: 0, y: 0, w: 2, h: 2 }, columns: 2, rows: 2, atMs: 0, timeSec: 0, generation: 1, projectId: "p" };
    expect(host.stop(at)).toBe(false); // not open yet: nothing will answer the pause
    socket.readyState = 1;
    host.clock(at);
    socket.onmessage?.({ data: "wait 1" });
    expect(host.shown).toBe(false);
    socket.onmessage?.({ data: "still 1" }); // a paused picture of the window's is on the surface
    expect(host.shown).toBe(true);
    socket.onmessage?.({ data: "native 1" });
    expect(host.shown).toBe(true);
    socket.onmessage?.({ data: "something else" });
    // The pause names the page's clock and generation then, laid out as the clock.
    expect(host.stop({ ...at, timeSec: 4.25, generation: 6 })).toBe(true);
    const stop = new DataView(socket.sent.at(-1)!);
    expect([stop.getFloat64(HEADER_BYTES, true), stop.getUint32(HEADER_BYTES + 8, true)]).toEqual([4.25, 6]);
    socket.onmessage?.({ data: "paused 4.5 1" });
    socket.onclose?.();
    expect(heard).toEqual([{ word: "wait", generation: 1 }, { word: "still", generation: 1 }, { word: "native", generation: 1 }, { word: "paused", time: 4.5, generation: 1 }, { word: "closed" }]);
    expect(socket.sent.map(kindOf)).toEqual([2, 3]);
  });

  it("reads the window's words", () => {
    const cases: [unknown, WindowWord | null][] = [
      ["wait 3", { word: "wait", generation: 3 }],
      ["native 0", { word: "native", generation: 0 }],
      ["page 12", { word: "page", generation: 12 }],
      ["paused 1.533333 4", { word: "paused", time: 1.533333, generation: 4 }],
      ["paused", { word: "paused", time: null }],
      ["paused 1.5", null],
      ["paused 1.5 x", null],
      ["paused 1.5 2 3", null],
      ["native", null],
      ["native 1.5", null],
      ["wait -1", null],
      ["paused -2", null],
      ["paused x", null],
      ["native 1 2", null],
      ["hello 1", null],
      [new ArrayBuffer(4), null],
    ];
    for (const [text, want] of cases) expect(windowWord(text), String(text)).toEqual(want);
  });

  it("follows who draws the playing pictures, one generation at a time", () => {
    const road = new WindowRoad();
    const state = () => [road.holding, road.windowDraws, road.windowShows];
    road.next(true); // play pressed: the window starts a run and the clock holds
    expect(road.generation).toBe(1);
    expect(state()).toEqual([true, true, false]);
    road.hear({ word: "native", generation: 1 });
    expect(state()).toEqual([false, true, true]);
    road.next(true); // a seek while playing
    road.hear({ word: "native", generation: 1 }); // stale: the old run's
    expect(state()).toEqual([true, true, false]);
    road.hear({ word: "wait", generation: 2 });
    road.hear({ word: "native", generation: 2 });
    expect(state()).toEqual([false, true, true]);
    road.hear({ word: "wait", generation: 2 }); // the window started its run again by itself
    expect(state()).toEqual([true, true, false]);
    road.hear({ word: "page", generation: 2 }); // it cannot compose this plan: the worker draws
    expect(state()).toEqual([false, false, false]);
    road.next(true);
    road.hear({ word: "paused", time: 3, generation: 2 });
    expect(state()).toEqual([true, true, false]);
    road.hear({ word: "closed" });
    expect(state()).toEqual([false, false, false]);
    road.next(false); // a plan while paused, or no window to tell
    expect(state()).toEqual([false, false, false]);
  });

  it("lands a pause on the window's picture unless the playhead jumped since it was composed", () => {
    const road = new WindowRoad();
    road.next(true, true); // play pressed
    expect(road.lands(1)).toBe(true);
    road.next(true); // an edit while playing: the pictures go on where they were
    expect([road.lands(1), road.lands(2)]).toEqual([true, true]);
    road.next(true, true); // a seek while playing: the pictures shown so far are left behind
    expect([road.lands(1), road.lands(2), road.lands(3)]).toEqual([false, false, true]);
    road.next(true); // a still asked for, or another plan
    expect([road.lands(2), road.lands(3), road.lands(4)]).toEqual([false, true, true]);
  });

  it("lands the playhead on the pause's answer only for the newest gesture, ahead of where it stopped", () => {
    // Playing since generation 1 (play pressed as gesture 6), paused as gesture 7 at 2 s, 30 fps;
    // each row does what comes between the pause and the window's answer, then the answer.
    const F = 1 / 30;
    type Row = [string, (road: WindowRoad) => void, { time: number | null; generation?: number }, number | null, number?];
    const rows: Row[] = [
      ["the window's picture two frames ahead", () => undefined, { time: 2 + 2 * F, generation: 1 }, 2 + 2 * F],
      ["the picture at the playhead: nothing moves", () => undefined, { time: 2 + 0.2 * F, generation: 1 }, null],
      ["an older run's picture, behind the playhead", () => undefined, { time: 1.5, generation: 1 }, null],
      ["one frame behind (the last picture before the clock's end)", () => undefined, { time: 2 - F, generation: 1 }, null],
      ["further ahead than a jump", () => undefined, { time: 2.7, generation: 1 }, null],
      ["a gesture after the pause (slider, ruler, a key, a project change)", (r) => r.moved(8), { time: 2 + 2 * F, generation: 1 }, null],
      ["the same gesture's playhead again, and an edit (a new plan)", (r) => (r.moved(7), r.next(false)), { time: 2 + 2 * F, generation: 1 }, 2 + 2 * F],
      ["play pressed again", (r) => r.next(true, true), { time: 2 + 2 * F, generation: 1 }, null],
      ["the answer after its deadline", () => undefined, { time: 2 + 2 * F, generation: 1 }, null, PAUSE_ANSWER_MS + 1],
      ["no picture of the window's", () => undefined, { time: null }, null],
    ];
    // Paused while the clock still held for the run's first picture, which the window showed
    // before its word came: the picture it shows lands further ahead too, within the hold's reach.
    const held: Row[] = [
      ["held: the window's picture 0.7 s ahead", () => undefined, { time: 2.7, generation: 1 }, 2.7],
      ["held: beyond any hold", () => undefined, { time: 5, generation: 1 }, null],
      ["held: an older run's picture, behind the playhead", () => undefined, { time: 1.5, generation: 1 }, null],
      ["held: a gesture after the pause", (r) => r.moved(8), { time: 2.7, generation: 1 }, null],
    ];
    for (const [name, between, answer, lands, lateMs = 0] of [...rows, ...held]) {
      const road = new WindowRoad();
      road.moved(6);
      road.next(true, true);
      if (!name.startsWith("held")) road.hear({ word: "native", generation: 1 });
      road.paused(7, 2, 1000);
      between(road);
      const got = road.landing(answer, 30, 1000 + lateMs);
      expect([name, got]).toEqual([name, lands === null ? null : { time: lands, intent: 7 }]);
      expect([name, road.landing(answer, 30, 1000 + lateMs)]).toEqual([name, null]); // once
    }
    // A seek while playing left the pictures before it: a pause then lands on none of them.
    const road = new WindowRoad();
    road.next(true, true);
    road.next(true, true);
    road.paused(3, 2, 0);
    expect(road.landing({ time: 2 + 2 * F, generation: 1 }, 30, 10)).toBe(null);
  });

  it("waits for the pause's answer until it comes, a newer gesture arrives or its deadline passes", () => {
    const road = new WindowRoad();
    road.next(true, true);
    expect(road.awaitingPause(0)).toBe(false);
    road.paused(4, 1, 0);
    expect([road.awaitingPause(PAUSE_ANSWER_MS), road.awaitingPause(PAUSE_ANSWER_MS + 1)]).toEqual([true, false]);
    road.paused(5, 1, 0);
    road.moved(5); // the pause's own playhead
    expect(road.awaitingPause(10)).toBe(true);
    road.moved(6); // Home, 20 ms after the pause
    expect(road.awaitingPause(20)).toBe(false);
    road.paused(7, 1, 0);
    road.landing({ time: 1.1, generation: 1 }, 30, 30);
    expect(road.awaitingPause(40)).toBe(false);
    // Space, then Left in the same step of the page: the step's playhead arrives first.
    road.moved(9);
    road.paused(8, 1, 50);
    expect([road.awaitingPause(60), road.landing({ time: 1.1, generation: 1 }, 30, 70)]).toEqual([false, null]);
  });

  it("keeps the window's road through a movement back faster than the window composes, playing or paused", () => {
    // Each row a gesture 50 ms a step, as the worker meets it: every playhead a new generation
    // (a jump while playing, a still while paused), and the window's words meanwhile for steps
    // already passed (the picture in hand finished on the way), which change nothing; only the
    // last step's word is the playhead's. The worker draws nothing until then (one road).
    const fps = 30;
    const F = 1 / fps;
    type Row = { name: string; playing: boolean; from: number; step: number; steps: number };
    const rows: Row[] = [
      { name: "Left steps while playing", playing: true, from: 4, step: -F, steps: 15 },
      { name: "slider drag back while playing", playing: true, from: 9, step: -0.14, steps: 30 },
      { name: "a Left step while paused", playing: false, from: 4, step: -F, steps: 1 },
      { name: "ruler drag back while paused", playing: false, from: 9, step: -0.1, steps: 30 },
    ];
    for (const row of rows) {
      const road = new WindowRoad();
      if (row.playing) road.next(true, true); // play pressed
      road.hear({ word: row.playing ? "native" : "still", generation: road.generation });
      let last = row.from;
      const generations: number[] = [];
      const frames: number[] = [];
      for (let i = 1; i <= row.steps; i++) {
        const next = row.from + i * row.step;
        if (row.playing) {
          // The clock holds while the window starts a run: a step back is a jump however small.
          expect(isJump(last, next, last, fps), `${row.name}: step ${i} is a jump`).toBe(true);
          road.next(true, true);
          expect(road.lands(generations.at(-1) ?? 1), `${row.name}: the pictures before step ${i} are left`).toBe(false);
        } else {
          road.next(true);
          frames.push(Math.round(stillTime(next, fps) * fps));
        }
        generations.push(road.generation);
        // The window's word for a step already passed: its picture was shown on the way.
        const passed = generations.at(-2);
        if (passed !== undefined) road.hear({ word: row.playing ? "native" : "still", generation: passed });
        if (row.playing) expect([road.holding, road.windowDraws], `${row.name}: step ${i}`).toEqual([true, true]);
        else expect(road.windowDraws, `${row.name}: step ${i}`).toBe(true);
        last = next;
      }
      // In the movement's direction, frame by frame, and the last is the playhead's.
      frames.forEach((frame, i) => i > 0 && expect(frame, `${row.name}: still ${i}`).toBeLessThan(frames[i - 1] ?? Infinity));
      if (!row.playing) expect(frames.at(-1)).toBe(Math.round(last * fps));
      road.hear({ word: row.playing ? "native" : "still", generation: road.generation });
      expect([road.holding, road.windowShows], `${row.name}: the last step's picture is up`).toEqual([false, true]);
      if (row.playing) {
        // The pause soon after: the window's picture is the last step's, at the playhead, which
        // stays; one a frame on (playback went on from it) is where the playhead lands.
        road.paused(1, last, 0);
        expect(road.landing({ time: last, generation: road.generation }, fps, 10), row.name).toBe(null);
        road.paused(2, last, 0);
        expect(road.landing({ time: last + F, generation: road.generation }, fps, 10), row.name).toEqual({ time: last + F, intent: 2 });
      }
    }
  });

  it("tells a jump of the playhead from the clock's next step", () => {
    const fps = 30;
    const cases: [string, number, number, number, boolean][] = [
      // what, last playhead, next playhead, clock now
      ["the next frame", 2, 2 + 1 / fps, 2.02, false],
      ["a step that came late", 2, 2.2, 2.1, false],
      ["a late step on a busy machine", 2, 2.5, 2.02, false],
      ["the same frame again", 2, 2, 2.01, false],
      ["a seek back", 2, 1, 2.02, true],
      ["a seek back by a frame", 2, 2 - 1 / fps, 2.02, true],
      ["a seek ahead", 2, 8, 2.02, true],
      ["a seek just past the clock's reach", 2, 2.7, 2.02, true],
    ];
    for (const [what, last, next, now, jump] of cases) expect(isJump(last, next, now, fps), what).toBe(jump);
  });

  it("asks the window's still for the frame the playhead counts, from any moment a slider step gives", () => {
    // The window's plan starts on the frame at or before the moment asked for (the engine's rule,
    // with its margin); the scene builder and the playhead's frame count round to the nearest.
    const windowFrame = (sec: number, fps: number) => Math.floor(sec * fps + 1e-6);
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (const fps of [24, 25, 30, 50, 60]) {
      const moments = [0, 1 / fps, 0.05, 2.5 / fps, 10.45, ...Array.from({ length: 200 }, () => random() * 600)];
      // Slider steps of 0.05 s, frame steps, and arbitrary pointer positions.
      moments.push(...Array.from({ length: 50 }, (_, i) => i * 0.05), ...Array.from({ length: 50 }, (_, i) => i / fps));
      for (const t of moments) expect(windowFrame(stillTime(t, fps), fps), `${t} s at ${fps} fps`).toBe(Math.round(t * fps));
    }
    expect(stillTime(1.01, 0)).toBe(1); // no rate: 30 frames a second
  });
});
