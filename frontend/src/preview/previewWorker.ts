// The preview worker: owns the GPU compositor on the transferred canvas surface, the textures,
// one VideoSource per video source (with a decoding run per place of it on screen) and the
// render loop. It never resolves paths: it fetches only
// the asset URLs the main thread sent.
import { isAssetUrl, pictureMoment, type RenderPlan, type SourceColour } from "./plan";
import { CAPTURE_WAIT_MS, type PreviewInbound, type PreviewOutbound } from "./protocol";
import { PreviewRenderer } from "./renderer";
import { HostMonitor, WindowRoad, isJump, pictureMessage, stillTime, type MonitorBox, type WindowWord } from "./hostMonitor";
import { buildScene, textLayerToImageLayer, type AssetDims, type Layer } from "./scene";
import { textKey } from "./text";
import { loadImage } from "./loader";
import { SHARED_RUN, VideoSource } from "./videoSource";
import { assignRuns } from "./frameFeed";
import { exportMatrix, videoColourSpace } from "./colour";
import { CaptureWaits } from "./captureWait";

// Captions are small but many over a long timeline: keep the most recently drawn ones.
const TEXT_TEXTURES_KEPT = 48;

interface WorkerScope {
  postMessage(message: PreviewOutbound, transfer?: Transferable[]): void;
  onmessage: ((ev: MessageEvent<PreviewInbound>) => void) | null;
}

const scope = self as unknown as WorkerScope;
const post = (m: PreviewOutbound, transfer: Transferable[] = []) => scope.postMessage(m, transfer);
const report = (message: string) => post({ type: "log", message });

let renderer: PreviewRenderer | null = null;
const dims = new Map<string, AssetDims>();
const videos = new Map<string, VideoSource>();
// The clip holding each source's shared decoding run.
const runOwners = new Map<string, string>();
const prepared = new Map<string, string>();
const uploaded = new Map<string, number>();
const failed = new Set<string>();
const textPending = new Set<string>();
// Images whose picture is being fetched: until it lands the frame is not the full picture.
const imagesLoading = new Set<string>();
let plan: RenderPlan | null = null;
let urls: Record<string, string> = {};
let colours: Record<string, SourceColour> = {};
let time = 0;
let dirty = true;
let lastTime = -1;
let lastPlan: RenderPlan | null = null;
let looping = false;
let stalled = false;
// The monitor's displayed size in device pixels, and whether the playhead is running. Playback is
// drawn at the displayed size (a monitor a third of the project's width costs a ninth of the
// pixels), and so is a capture made meanwhile; a paused frame or a comparison is drawn at the
// project's size.
let display = { w: 0, h: 0 };
let playing = false;
// The window's monitor surface (hostMonitor.ts), the monitor's box for it, and when to take a
// picture of ours off it once the canvas shows the paused one again. In the window every picture,
// paused ones too, is drawn at the displayed size: the page shows no more pixels than that.
let host: HostMonitor | null = null;
let hostBox: MonitorBox = { x: 0, y: 0, w: 0, h: 0 };
let hideAt = 0;
let hostSoftwareGl = false;
// The window composes the playing pictures itself from the project's timeline once it has the
// page's clock (hostMonitor.ts): the worker then draws none, and reports a stall while the window
// starts a run, so that the clock and the sound wait for its first picture. Only when the window
// cannot compose a plan does the worker draw its pictures for it.
let hostProject: string | null = null;
const road = new WindowRoad();
const HIDE_AFTER_MS = 150;
const INCOMPLETE_HIDE_MS = 2000;
let pausedAt = 0;
// After a pause, the window says which picture it left on the surface (the page's playhead may
// then land there, road.landing): until it has, or a newer gesture came, or the playhead has moved
// there, the surface is not handed back to the canvas. Whether the surface covers the canvas, as
// the page was last told.
let landAt: { time: number; intent: number } | null = null;
let covering = false;
// While paused the window composes the paused picture too (a still, from the export's graph, as
// its playing ones): the look does not change at play and pause, and a seek's picture comes far
// sooner than the decoders here give it under a software GL. The canvas is still drawn under the
// window's pictures (the thumbnail reads it), and shows again for a plan the window refuses.
interface StillKey {
  time: number;
  plan: RenderPlan;
  box: MonitorBox;
  columns: number;
  rows: number;
}
let stillRefused: RenderPlan | null = null;
let stillAsked: StillKey | null = null;
let stillAskedAt = 0;
// The canvas under the window's stills is drawn for the thumbnail alone, and its decoders compete
// with the window's for the CPU (a software GL decodes here too): it waits until the still asked
// for is on the surface, or this long. A capture waits for the canvas in turn, not the other way.
const STILL_FIRST_MS = 3000;
// Captures waiting for the canvas to hold a whole picture.
const captures = new CaptureWaits((requestId) => post({ type: "captured", requestId, error: "no whole picture in time" }), CAPTURE_WAIT_MS);
// What the window's surface shows while paused: the still it answered, or the playing picture the
// pause left there.
let surfaceShows: StillKey | null = null;
// When the playhead last arrived. In the window the page's main thread also repaints the
// timeline's moving parts at every step of its clock and may step less often than the project's
// frames: between its steps playback runs on from the last one here, never further than this.
// Pictures are drawn a little ahead of the clock and shown by the window at their moment.
let timeAt = 0;
const RUN_AHEAD_SEC = 0.3;
const LEAD_SEC = 0.12;

/** The page's playback clock, run on from its last step. */
function clockNow(): number {
  return time + (Date.now() - timeAt) / 1000;
}

let ranTo: number | null = null;

/**
 * The moment to draw: the playhead, run on since it came while the window's playback goes on.
 * A playhead that arrives behind where playback already ran (by less than the run-ahead) does not
 * take it back: a decoder asked for an earlier frame starts again from a key frame.
 */
function drawTime(fps: number): number {
  if (!playing || !host || !plan) {
    ranTo = null;
    return time;
  }
  const ahead = stalled ? 0 : Math.min(RUN_AHEAD_SEC, Math.max(0, clockNow() - time) + LEAD_SEC);
  let t = Math.max(time, Math.min(time + ahead, plan.durationSec - 1 / fps));
  if (ranTo !== null && t < ranTo && ranTo - t <= RUN_AHEAD_SEC + 1 / fps) t = ranTo;
  ranTo = t;
  return t;
}
let drawnScale = 1;
// Redraws of an unchanged paused picture on the next few passes after each change: a web view may
// leave the last drawing of an offscreen canvas unshown once the page goes idle (the window under
// a software GL showed the frame before last). Playback draws every frame anyway and skips them.
const SETTLE_DRAWS = 4;
let settle = 0;
const PARTIAL_DRAW_MS = 250;
let lastPartialDraw = 0;

function prepareSources() {
  if (!plan) return;
  // A video's frames are declared in its own matrix and range, with the canvas's primaries and
  // transfer: a canvas crossing the HD line, or a file read anew, prepares its videos again.
  const canvas = { w: plan.canvas.w, h: plan.canvas.h };
  for (const c of plan.clips) {
    if (c.kind !== "image" && c.kind !== "video") continue;
    const source = c.clipRef.media_ref;
    if (typeof source !== "string") continue;
    const url = urls[source];
    if (!isAssetUrl(url)) continue;
    const colour = colours[source];
    const want = c.kind === "video" ? `${url} ${exportMatrix(canvas.w, canvas.h)} ${colour?.matrix ?? ""} ${colour?.fullRange === true}` : url;
    if (prepared.get(source) === want) continue;
    if (prepared.has(source)) {
      videos.get(source)?.close();
      videos.delete(source);
      runOwners.delete(source);
      renderer?.evict((k) => k.startsWith(source + "#"), 0);
      dims.delete(source);
      uploaded.delete(source);
      failed.delete(source);
    }
    prepared.set(source, want);
    if (c.kind === "image") {
      imagesLoading.add(source);
      loadImage(url, source).then(
        ({ bitmap, dims: d }) => {
          imagesLoading.delete(source);
          renderer?.setTexture(source, bitmap);
          bitmap.close();
          dims.set(source, d);
          post({ type: "dims", source, w: d.w, h: d.h });
          dirty = true;
        },
        () => {
          imagesLoading.delete(source);
          report("image load failed: " + source);
          prepared.delete(source);
        },
      );
    } else {
      const v = new VideoSource(
        url,
        fetch,
        (message) => report(`${source}: ${message}`),
        (message) => {
          if (videos.get(source) !== v) return;
          // Once per source and address: a proxy or a replaced file comes with a new address.
          report(`video cannot be decoded here (${message}); it stays blank until its file changes: ${source}`);
          giveUp(source);
        },
        (message, part) => {
          if (videos.get(source) !== v) return;
          const span = `${part.fromSec.toFixed(2)}s to ${part.toSec.toFixed(2)}s`;
          report(`video cannot be decoded here from ${span} (${message}); that part stays blank until its file changes: ${source}`);
          dirty = true;
        },
        (d) => videoColourSpace(colour, d, canvas),
      );
      videos.set(source, v);
      v.whenReady.then(
        () => {
          if (videos.get(source) !== v) return;
          dims.set(source, v.dims);
          post({ type: "dims", source, w: v.dims.w, h: v.dims.h });
          dirty = true;
        },
        (e: unknown) => {
          if (videos.get(source) !== v) return;
          report(`video not decodable (needs an H.264 proxy?): ${source}: ${String(e)}`);
          giveUp(source);
        },
      );
    }
  }
}

/**
 * A video that will never decode here: its layers are left out of every picture from now on, and
 * the frames it showed go, so no layer of it can show a picture of another moment instead.
 */
function giveUp(source: string) {
  failed.add(source);
  renderer?.evict((k) => k === source || k.startsWith(source + "#"), 0);
  for (const key of [...uploaded.keys()]) if (key === source || key.startsWith(source + "#")) uploaded.delete(key);
  for (const key of [...copyBuffers.keys()]) if (key === source || key.startsWith(source + "#")) copyBuffers.delete(key);
  dirty = true;
}

// Whether the platform's own conversion of the frame is the export's: its declared matrix is the
// video's own, in limited range.
function convertsAsExport(source: string, f: VideoFrame): boolean {
  const matrix = videos.get(source)?.colour?.matrix;
  return !!matrix && f.colorSpace?.matrix === matrix && f.colorSpace?.fullRange !== true;
}

// Sources whose decoded planes are being copied out of a frame right now, and each source's copy
// buffer, reused from frame to frame.
const copying = new Set<string>();
const copyBuffers = new Map<string, Uint8Array>();

// Copies a planar frame's bytes out and uploads them as planes: on a software GL the platform's
// own conversion of a large frame costs hundreds of milliseconds, the plane copy a few.
function uploadPlanes(key: string, source: string, f: VideoFrame): boolean {
  const format = f.format;
  if (format !== "I420" && format !== "NV12") return false;
  const ts = f.timestamp;
  // copyTo copies the visible rectangle, which is what the planes then hold.
  const width = f.visibleRect?.width ?? f.codedWidth;
  const height = f.visibleRect?.height ?? f.codedHeight;
  let size: number;
  try {
    size = f.allocationSize();
  } catch {
    return false;
  }
  let data = copyBuffers.get(key);
  if (!data || data.length !== size) {
    data = new Uint8Array(size);
    copyBuffers.set(key, data);
  }
  const planes = data;
  const declared = videos.get(source)?.colour;
  const matrix = declared?.matrix ?? null;
  const fullRange = declared ? declared.fullRange === true : f.colorSpace?.fullRange === true;
  copying.add(key);
  f.copyTo(planes).then(
    (layout) => {
      copying.delete(key);
      if (!renderer || !videos.has(source) || failed.has(source)) return;
      renderer.setPlanes(key, { format, width, height, data: planes, layout: layout.map((l) => ({ offset: l.offset, stride: l.stride })), matrix, fullRange });
      uploaded.set(key, ts);
      dirty = true;
      // The last copy of a pass draws at once: waiting for the next pass would add up to a whole
      // pass to every frame, which on a software GL is most of a frame's time.
      if (copying.size === 0) runFrame();
    },
    (e: unknown) => {
      copying.delete(key);
      report(`frame copy failed: ${key}: ${String(e)}`);
    },
  );
  return true;
}

// The monitor's pixels, each side rounded up to even: the window paints a picture that size as it
// is, a pixel over the box cut off.
const even = (n: number) => Math.max(2, 2 * Math.ceil(Math.round(n) / 2));

/** The playback clock to the window, while the page plays there. */
function sendClock() {
  if (!playing || !host || !hostProject || !plan) return;
  host.clock({ box: hostBox, columns: even(display.w), rows: even(display.h), atMs: timeAt, timeSec: time, generation: road.generation, projectId: hostProject });
}

/** Whether the window composes the paused pictures: it is there and did not refuse this plan. */
function windowStills(): boolean {
  return !playing && host !== null && hostProject !== null && plan !== null && plan !== stillRefused && host.canSend();
}

const sameStill = (a: StillKey | null, b: StillKey) =>
  a !== null && a.plan === b.plan && Math.abs(a.time - b.time) < 1e-6 && a.columns === b.columns && a.rows === b.rows && a.box.x === b.box.x && a.box.y === b.box.y && a.box.w === b.box.w && a.box.h === b.box.h;

/** Asks the window for the paused picture when what it shows, or was asked for, is another. */
function askStill() {
  if (!windowStills() || !host || !hostProject || !plan || display.w <= 0 || display.h <= 0) return;
  // Just paused: the surface shows the picture the playhead is about to land on.
  if (road.awaitingPause(Date.now()) || landAt !== null) return;
  const want: StillKey = { time, plan, box: hostBox, columns: even(display.w), rows: even(display.h) };
  if (sameStill(surfaceShows, want) || sameStill(stillAsked, want)) return;
  stillAsked = want;
  stillAskedAt = Date.now();
  road.next(true);
  host.still({ box: hostBox, columns: want.columns, rows: want.rows, atMs: Date.now(), timeSec: stillTime(time, plan.canvas.fps), generation: road.generation, projectId: hostProject });
}

/** Whether the window is composing the paused picture the page waits for. */
function stillComing(): boolean {
  return windowStills() && stillAsked !== null && !sameStill(surfaceShows, stillAsked) && Date.now() - stillAskedAt < STILL_FIRST_MS;
}

/** Whether the window is told the clock while playing: it then composes the pictures itself. */
function windowComposes(): boolean {
  return playing && host !== null && hostProject !== null && plan !== null && host.canSend();
}

function setStalled(behind: boolean) {
  if (behind === stalled) return;
  stalled = behind;
  post({ type: "stalled", stalled });
}

/** Tells the page whether pictures of the window's lie over the canvas (it then keys the box). */
function cover(on: boolean) {
  if (on === covering) return;
  covering = on;
  post({ type: "surface", covering });
}

function heard(w: WindowWord | { word: "closed" }) {
  road.hear(w);
  const current = w.word !== "closed" && w.word !== "paused" && w.generation === road.generation;
  // The window starts a run again: a new wait for a picture, with its own budget of the clock's
  // hold (the page's gate starts one at each stall it is told of).
  if (w.word === "wait" && current && playing && stalled) {
    setStalled(false);
    setStalled(true);
  }
  if (w.word === "native" && playing && road.windowShows) {
    surfaceShows = null;
    cover(true);
  }
  if (w.word === "still" && current && !playing && stillAsked) {
    surfaceShows = stillAsked;
    cover(true);
    post({ type: "rendered", time: stillAsked.time, complete: true });
  }
  if (w.word === "page" && current && !playing && stillAsked) {
    // The window cannot compose this plan: the canvas shows it, the surface goes once it is whole.
    stillRefused = stillAsked.plan;
    stillAsked = null;
    surfaceShows = null;
    pausedAt = Date.now();
  }
  if (w.word === "closed") {
    cover(false);
    surfaceShows = stillAsked = null;
  }
  if (w.word === "paused") {
    const fps = plan && plan.canvas.fps > 0 ? plan.canvas.fps : 30;
    const land = !playing && plan ? road.landing(w, fps, Date.now()) : null;
    // What the surface shows: the picture the playhead lands on, or the one it was asked for at
    // the pause (a picture of an earlier plan, an edit just before the pause, is asked for again
    // in this one; any other is replaced by a still of the playhead).
    const shows = land ? land.time : w.time !== null && Math.abs(w.time - time) < 0.5 / fps ? w.time : null;
    surfaceShows = shows !== null && w.time !== null && w.generation === road.generation && plan && !playing ? { time: shows, plan, box: hostBox, columns: even(display.w), rows: even(display.h) } : null;
    if (land) {
      landAt = land;
      post({ type: "pausedAt", time: land.time, intent: land.intent });
    }
  }
  dirty = true;
}

function frame() {
  if (!renderer || !plan) return;
  // The window draws the playing pictures: nothing to decode or draw until playback stops; the
  // clock holds while the window's run starts.
  if (playing && host && road.windowDraws) {
    setStalled(road.holding);
    return;
  }
  // A scrub or a seek in the window: its decoding waits for the window's still.
  if (!playing && stillComing()) return;
  // During playback the playhead moves at the display's rate, faster than the project's frames:
  // the picture is the project frame at the playhead (as the export renders it), drawn once.
  const fps = plan.canvas.fps > 0 ? plan.canvas.fps : 30;
  const now = drawTime(fps);
  const at = pictureMoment(playing ? Math.floor(now * fps + 1e-6) / fps : now, plan.durationSec, fps);
  const mustDraw = dirty || at !== lastTime || plan !== lastPlan;
  dirty = false;
  lastTime = at;
  lastPlan = plan;
  const scene = buildScene(plan, at, dims);
  let starving = false;
  let newFrame = false;
  // Every layer shows its own picture for this moment (not an older frame, not nothing yet).
  let complete = true;
  const bySource = new Map<string, Layer[]>();
  for (const layer of scene.layers) {
    if (layer.kind !== "video" || layer.solid) continue;
    const list = bySource.get(layer.source);
    if (list) list.push(layer);
    else bySource.set(layer.source, [layer]);
  }
  // The texture of each layer not drawn from its source's shared run, the runs in use, and the
  // layers left blank: what cannot be decoded here is not drawn at all.
  const textureOf = new Map<Layer, string>();
  const runsUsed = new Map<string, Set<string>>();
  const blank = new Set<Layer>();
  for (const [source, list] of bySource) {
    const v = videos.get(source);
    if (failed.has(source)) {
      for (const layer of list) blank.add(layer);
      continue;
    }
    if (!v) {
      starving = true;
      continue;
    }
    const runs = assignRuns(
      list.map((l) => ({ clip: l.clip ?? "", target: v.sampleAt(l.sourceTime ?? 0) })),
      runOwners.get(source) ?? null,
    );
    if (runs.owner !== null) runOwners.set(source, runs.owner);
    const used = new Set<string>();
    runsUsed.set(source, used);
    list.forEach((layer, i) => {
      const run = runs.keys[i] ?? SHARED_RUN;
      const key = run === SHARED_RUN ? source : `${source}#${run}`;
      const st = layer.sourceTime ?? 0;
      if (v.blankAt(st)) {
        blank.add(layer);
        return;
      }
      used.add(run);
      if (key !== source) textureOf.set(layer, key);
      v.pump(st, run);
      const f = v.nearestFrame(st, run);
      if (f) {
        if (uploaded.get(key) !== f.timestamp && !copying.has(key)) {
          // A GPU draws a decoded frame straight from where it lives, converted by the frame's own
          // colour description, which a file's own tags may keep from being the export's; a
          // software GL converts planes far faster itself than the platform's own conversion does.
          const platform = !(renderer!.software || hostSoftwareGl) && convertsAsExport(source, f);
          if (platform || !uploadPlanes(key, source, f)) {
            renderer!.setTexture(key, f);
            uploaded.set(key, f.timestamp);
            newFrame = true;
          }
        }
        if (uploaded.get(key) !== f.timestamp) complete = false;
      } else if (v.blankAt(st)) {
        // Given up on while pumping: drawn blank from this pass on.
        blank.add(layer);
      } else {
        starving = true;
      }
    });
  }
  if (starving) complete = false;
  for (const layer of scene.layers) if (layer.kind === "image" && imagesLoading.has(layer.source)) complete = false;
  // A paused picture a capture waits for is drawn large enough for its edge (a tall picture's
  // monitor is narrow); while playing the capture keeps the playing size.
  const scale = playing || host ? Math.max(displayScale(scene.width, scene.height), playing ? 0 : captureScale(scene.width, scene.height, captures.edge)) : 1;
  const offCanvas = playing && host !== null;
  // A new drawing size reallocates the surface, which waits for the GPU's backlog (a fifth of a
  // second on a software GL when play starts): the clock holds meanwhile rather than skip frames.
  setStalled(starving || (playing && !offCanvas && scale !== drawnScale));
  for (const [source, v] of videos) {
    const used = runsUsed.get(source) ?? new Set<string>();
    for (const run of v.retain(used)) {
      const key = `${source}#${run}`;
      renderer.deleteTexture(key);
      uploaded.delete(key);
      copyBuffers.delete(key);
    }
    if (!used.has(SHARED_RUN)) {
      uploaded.delete(source);
      copyBuffers.delete(source);
    }
  }
  const captionLayers: Layer[] = [];
  for (const t of scene.textLayers) {
    const key = textKey(t);
    if (renderer.hasTexture(key)) captionLayers.push(textLayerToImageLayer(t, key));
    else if (!textPending.has(key)) {
      textPending.add(key);
      post({ type: "needText", key, layer: t });
    }
  }
  const changed = mustDraw || newFrame || (!offCanvas && scale !== drawnScale);
  if (!changed && settle === 0) return;
  // Frames of several sources arrive one by one: draw once they are all in rather than once per
  // source, which on a software GL multiplies the cost of every step of playback.
  if (copying.size > 0) {
    dirty = true;
    return;
  }
  // A paused picture still waiting for some layer's frame (just after a seek) is drawn at once,
  // then at most now and then until it is whole: each full-size draw on a software GL holds up
  // the worker that takes in the very frames it waits for.
  if (!playing && !complete) {
    const now = Date.now();
    if (now - lastPartialDraw < PARTIAL_DRAW_MS) {
      if (changed) dirty = true;
      return;
    }
    lastPartialDraw = now;
  }
  const shown = blank.size === 0 ? scene.layers : scene.layers.filter((l) => !blank.has(l));
  const drawn = textureOf.size === 0 ? shown : shown.map((l) => ({ ...l, source: textureOf.get(l) ?? l.source }));
  const all = [...drawn, ...captionLayers].map((l, i) => ({ l, i }));
  all.sort((a, b) => a.l.z - b.l.z || a.i - b.i);
  renderer.render({ ...scene, layers: all.map((x) => x.l) }, scale, offCanvas);
  if (offCanvas) sendToHost(at);
  else {
    drawnScale = scale;
    // Read now, before anything else is drawn over it.
    const whole = complete && blank.size === 0 && captionLayers.length === scene.textLayers.length;
    for (const asked of captures.drawn(whole)) void answerCapture(asked.requestId, asked.edge);
    // After the window's own pictures the decoders start again at the pause: the window's last
    // picture stays until the canvas's is whole at the picture the window left (or a while has
    // passed); the canvas is shown again, and the surface hidden a moment later.
    const landed = !road.awaitingPause(Date.now()) && landAt === null;
    if (host?.shown && hideAt === 0 && !windowStills() && ((landed && complete) || Date.now() - pausedAt > INCOMPLETE_HIDE_MS)) {
      hideAt = Date.now() + HIDE_AFTER_MS;
      cover(false);
    }
  }
  settle = playing ? 0 : changed ? SETTLE_DRAWS : settle - 1;
  if (!changed) return;
  // A layer left blank is no picture of its own: the drawing is as whole as it gets, not complete.
  post({ type: "rendered", time: now, complete: complete && blank.size === 0, ...(complete && blank.size > 0 ? { blank: true } : {}) });
}

/** Sends the picture just drawn off the canvas for the project time `at`, to show at its moment. */
function sendToHost(at: number) {
  if (!renderer || !host?.canSend()) return;
  const { w, h } = renderer.offCanvasSize();
  const message = pictureMessage(hostBox, w, h, timeAt + (at - time) * 1000);
  renderer.readOffCanvas(message.pixels);
  host.send(message.buffer);
  hideAt = 0;
  cover(true);
}

/** The drawing scale that gives a capture its longest edge, never above the project's size. */
function captureScale(w: number, h: number, edge: number): number {
  if (edge <= 0 || w <= 0 || h <= 0) return 0;
  return Math.min(1, edge / Math.max(w, h));
}

/** The drawing scale that matches the monitor's displayed size, never above the project's size. */
function displayScale(w: number, h: number): number {
  if (display.w <= 0 || display.h <= 0 || w <= 0 || h <= 0) return 1;
  return Math.min(1, Math.max(display.w / w, display.h / h));
}

// A pass every 16 ms, counted from the start of the last one: a pass that drew does not push
// the next one later by its own length.
const PASS_MS = 16;

function runFrame() {
  try {
    frame();
  } catch (e) {
    report("frame skipped: " + String(e));
  }
}

function loop() {
  const started = Date.now();
  askStill();
  runFrame();
  if (host && hideAt !== 0 && started >= hideAt) {
    host.hide();
    if (!host.shown) hideAt = 0;
  }
  setTimeout(loop, Math.max(1, Math.min(PASS_MS - (Date.now() - started), untilNextFrameMs())));
}

/**
 * During the window's playback, the time to the playhead's next project frame: the pass that
 * draws it then comes just after it starts, so pictures leave evenly spaced rather than up to a
 * pass late (a picture shown for a third of its time is missed by an eye, or a screen capture).
 */
function untilNextFrameMs(): number {
  if (!playing || !host || stalled || !plan) return Infinity;
  const fps = plan.canvas.fps > 0 ? plan.canvas.fps : 30;
  const now = clockNow() + LEAD_SEC;
  return ((Math.floor(now * fps + 1e-6) + 1) / fps - now) * 1000 + 1;
}

scope.onmessage = (ev: MessageEvent<PreviewInbound>) => {
  const m = ev.data;
  switch (m.type) {
    case "init":
      try {
        renderer = new PreviewRenderer(m.canvas);
      } catch (e) {
        post({ type: "error", message: String(e) });
        return;
      }
      if (!looping) {
        looping = true;
        loop();
      }
      break;
    case "render": {
      const jumped = jumpedTo(m.time);
      plan = m.plan;
      urls = m.urls;
      colours = m.colours ?? {};
      arrived(m.time, m.intent);
      road.next(windowComposes(), jumped);
      prepareSources();
      sendClock();
      break;
    }
    case "seek": {
      // A jump while playing starts the window's pictures again from there.
      const jumped = jumpedTo(m.time);
      arrived(m.time, m.intent);
      if (jumped) road.next(true, true);
      sendClock();
      askStill();
      break;
    }
    case "view":
      display = { w: m.w, h: m.h };
      // The canvas still shows the picture from before playback: the paused one is drawn anew,
      // at the picture the window leaves on the surface.
      if (playing && !m.playing && host) {
        dirty = true;
        const stopped = host.stop({ box: hostBox, columns: even(display.w), rows: even(display.h), atMs: Date.now(), timeSec: time, generation: road.generation, projectId: hostProject ?? "" });
        if (stopped) road.paused(m.intent ?? 0, time, Date.now());
        pausedAt = Date.now();
      } else if (m.intent !== undefined) road.moved(m.intent);
      if (!playing && m.playing) {
        landAt = null;
        stillAsked = surfaceShows = null;
      }
      const starting = !playing && m.playing;
      playing = m.playing;
      if (starting) road.next(windowComposes(), true);
      sendClock();
      break;
    case "capture":
      if (!renderer || !plan) post({ type: "captured", requestId: m.requestId, error: "Error: nothing to render yet" });
      else {
        captures.add({ requestId: m.requestId, edge: m.maxEdge ?? 480 });
        // Drawn again even when nothing changed: the answer is read from a fresh drawing.
        dirty = true;
      }
      break;
    case "host":
      if (host && host.url !== m.url) {
        host.close();
        host = null;
        road.hear({ word: "closed" });
        cover(false);
      }
      if (m.url && !host) {
        host = new HostMonitor(m.url, heard);
        host.canSend();
      }
      hostBox = m.box;
      hostSoftwareGl = m.softwareGl;
      hostProject = m.projectId;
      break;
    case "textPixels":
      if (renderer) {
        if (m.pixels) renderer.setPixels(m.key, m.pixels.w, m.pixels.h, m.pixels.data);
        // Least recently drawn captions go first; a key evicted here may be asked for again.
        const before = new Set(renderer.textureKeys());
        renderer.evict((k) => k.startsWith("text:"), TEXT_TEXTURES_KEPT);
        for (const k of before) if (!renderer.hasTexture(k)) textPending.delete(k);
        dirty = true;
      }
      break;
  }
};

/** Whether a playhead arriving while the window composes the playing pictures leaves them behind. */
function jumpedTo(t: number): boolean {
  const fps = plan && plan.canvas.fps > 0 ? plan.canvas.fps : 30;
  return windowComposes() && isJump(time, t, clockNow(), fps);
}

/**
 * A new playhead from the page, set by its gesture `intent`: the one the pause waited for lets the
 * canvas take over, and so does a newer gesture (the landing is then superseded).
 */
function arrived(t: number, intent: number | undefined) {
  time = t;
  timeAt = Date.now();
  if (intent !== undefined) road.moved(intent);
  const fps = plan && plan.canvas.fps > 0 ? plan.canvas.fps : 30;
  if (landAt !== null && (Math.abs(t - landAt.time) < 0.5 / fps || (intent !== undefined && intent !== landAt.intent))) landAt = null;
}

/** Reads the canvas just drawn (synchronously, before the first wait) as the capture's JPEG. */
async function answerCapture(requestId: number, edge: number) {
  try {
    const bytes = await renderer!.captureJpeg(edge);
    post({ type: "captured", requestId, bytes }, [bytes.buffer]);
  } catch (e) {
    post({ type: "captured", requestId, error: String(e) });
  }
}
