// The benchmarks' long timeline, written into a new project's timeline file before it opens.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchBrowser } from "../../frontend/e2e/lib/browser.mjs";
import { startEngine } from "../../frontend/e2e/lib/engine.mjs";
import { findTimeline } from "../../frontend/e2e/lib/paths.mjs";
import { openSocket } from "../../frontend/e2e/lib/socket.mjs";

// Clips of 45 frames with 15-frame gaps, spread over three video tracks and one audio track. All
// clips play real media in the project's library (one short video, one tone), so the boxes draw
// their stills and waveforms as they would in use.
export function seedClips(file, count, tracks = 4) {
  const doc = JSON.parse(readFileSync(file, "utf8"));
  const library = path.join(path.dirname(path.dirname(file)), "library");
  mkdirSync(library, { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2", "-pix_fmt", "yuv420p", path.join(library, "bars.mp4")]);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", path.join(library, "tone.wav")]);
  const per = Math.ceil(count / tracks);
  doc.tracks = Array.from({ length: tracks }, (_, t) => {
    const kind = t === tracks - 1 ? "audio" : "video";
    return {
      id: kind === "audio" ? "a1" : `v${t + 1}`,
      kind,
      z: t,
      clips: Array.from({ length: Math.max(0, Math.min(per, count - t * per)) }, (_, i) => ({
        id: `c${t}_${i}`,
        kind,
        media_ref: kind === "audio" ? "library/tone.wav" : "library/bars.mp4",
        source_in: 0,
        source_out: 45,
        timeline_in: i * 60,
        timeline_out: i * 60 + 45,
      })),
    };
  });
  writeFileSync(file, JSON.stringify(doc));
}

/** The editor and a browser running, and a new project holding `count` seeded clips, not yet shown. */
export async function startSeededProject(name, count) {
  const engine = await startEngine();
  const browser = await launchBrowser();
  try {
    const socket = await openSocket({ port: engine.port, token: engine.token, origin: engine.origin });
    const { id } = await socket.invoke("project_create", { name, aspect: "16:9" });
    seedClips(findTimeline(engine.dataDir, id), count);
    return { engine, browser, socket, id };
  } catch (error) {
    await browser.close();
    await engine.stop();
    throw error;
  }
}
