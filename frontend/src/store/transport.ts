// The program monitor's transport apart from React: what its slider and its play button do to the
// playback store, and what the slider and the readout show of it.
import { pictureMoment } from "../preview/plan";
import { usePlayback } from "./playback";

/** The transport's length in seconds: the playhead's range, or `fallback` while none is known. */
export function monitorDuration(endFrame: number | null, fps: number, fallback: number): number {
  return endFrame !== null ? endFrame / fps : fallback;
}

/** The slider (or any seek in seconds) moves the playhead; the store keeps it in the range. */
export function seekSeconds(sec: number, fps: number): void {
  usePlayback.getState().setPlayheadFrame(sec * fps);
}

/** Where the rendered video was sought for a gesture: its time, and the playhead it stands for. */
export interface RenderedSeek {
  sec: number;
  frame: number;
}

/**
 * Where a gesture on the playhead seeks the rendered video, which shows `videoSec` and lasts
 * `durationSec`: the playhead's time, or null when the video is already there. A frame's step is a
 * seek (a looser tolerance would leave the picture behind a step of one frame, or of a few from
 * between two frames). The playhead at the file's end shows its last frame: a seek to the very end
 * leaves some players without a picture, and their later seeks while paused unpainted.
 */
export function renderedSeekTo(videoSec: number, playheadFrame: number, fps: number, durationSec: number): number | null {
  const rate = fps > 0 ? fps : 30;
  const at = pictureMoment(playheadFrame / rate, durationSec, rate);
  return Math.abs(videoSec - at) > 0.25 / rate ? at : null;
}

/**
 * The playhead the rendered video's time stands for: while paused on the moment a gesture sought,
 * that gesture's playhead (the end's last frame stands for the end), else the video's own time.
 */
export function renderedPlayhead(videoSec: number, paused: boolean, sought: RenderedSeek | null, fps: number): number {
  if (paused && sought && Math.abs(videoSec - sought.sec) < 1e-3) return sought.frame;
  return videoSec * (fps > 0 ? fps : 30);
}

/**
 * Play or pause the live composite at `now` (ms). Paused at the end, play starts again from 0; a
 * press that meets playback just stopped by an edit was meant as a pause, and it stays paused.
 */
export function toggleLivePlay(fps: number, durationSec: number, now: number = performance.now()): void {
  const pb = usePlayback.getState();
  if (pb.takeEditStop(now)) return;
  if (!pb.playing && pb.playheadFrame / fps >= durationSec) pb.setPlayheadFrame(0);
  pb.setPlaying(!pb.playing);
}

/** What the transport shows for the readout's frame: the slider's value and the time text. */
export function transportView(readoutFrame: number, fps: number, durationSec: number): { slider: number; text: string } {
  const sec = readoutFrame / fps;
  return { slider: Math.min(sec, durationSec), text: `${sec.toFixed(2)}s / ${durationSec.toFixed(2)}s` };
}
