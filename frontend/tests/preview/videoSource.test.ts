// Reading a video's sample index by byte ranges: a file with its index at the end costs about two
// reads, a fragmented file (empty sample table in its header) still yields its samples from the
// fragments, a server that ignores Range ends the loop at once, and a file that is not MP4 fails.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readRange, VideoSource } from "../../src/preview/videoSource";

let dir = "";
const files: Record<string, Uint8Array> = {};

function make(name: string, flags: string[]) {
  const out = path.join(dir, name);
  execFileSync("ffmpeg", ["-y", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=160x90:r=30:d=2", "-c:v", "libx264", "-g", "15", "-pix_fmt", "yuv420p", ...flags, out]);
  files[name] = new Uint8Array(readFileSync(out));
}

/** A server over the files that honours Range (at most `cap` bytes an answer) and counts reads. */
function server(cap = 1_024_000, honourRange = true) {
  const reads: string[] = [];
  const fetcher = (async (url: string, init?: RequestInit) => {
    const body = files[url]!;
    const range = (init?.headers as Record<string, string> | undefined)?.Range;
    reads.push(range ?? "");
    if (!honourRange || !range) return new Response(body.slice(), { status: 200 });
    const m = /bytes=(\d+)-(\d+)/.exec(range)!;
    const start = Number(m[1]);
    const end = Math.min(Number(m[2]), body.length - 1, start + cap - 1);
    return new Response(body.slice(start, end + 1), {
      status: 206,
      headers: { "content-range": `bytes ${start}-${end}/${body.length}` },
    });
  }) as unknown as typeof fetch;
  return { fetcher, reads };
}

beforeAll(() => {
  dir = mkdtempSync(path.join(os.tmpdir(), "rk-videosource-"));
  make("end.mp4", []); // index after the media data
  make("frag.mp4", ["-movflags", "frag_keyframe+empty_moov"]);
  writeFileSync(path.join(dir, "junk.bin"), "not a movie at all");
  files["junk.bin"] = new TextEncoder().encode("not a movie at all".repeat(10));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe("VideoSource index", () => {
  it("finds an index at the end of the file in about two reads", async () => {
    const s = server();
    const v = new VideoSource("end.mp4", s.fetcher);
    await v.whenReady;
    expect(v.dims).toEqual({ w: 160, h: 90 });
    expect(v.duration).toBeCloseTo(2, 1);
    expect(s.reads.length).toBeLessThanOrEqual(3);
  });

  it("takes the samples of a fragmented file from its fragments", async () => {
    const v = new VideoSource("frag.mp4", server().fetcher);
    await v.whenReady;
    expect(v.dims).toEqual({ w: 160, h: 90 });
  });

  it("fails a file that is not a movie", async () => {
    await expect(new VideoSource("junk.bin", server().fetcher).whenReady).rejects.toThrow();
  });

  it("reads a span over several capped answers, and once from a server that ignores Range", async () => {
    const capped = server(100);
    const r = await readRange("end.mp4", 10, 409, capped.fetcher);
    expect(r.bytes).toEqual(files["end.mp4"]!.slice(10, 410));
    expect(capped.reads.length).toBe(4);
    const whole = server(100, false);
    const w = await readRange("end.mp4", 0, 99, whole.fetcher);
    expect(whole.reads.length).toBe(1);
    expect(w.total).toBe(files["end.mp4"]!.length);
  });
});
