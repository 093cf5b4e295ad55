// The chat's fixed texts and small pure helpers: starter prompts, the job-note line, the context
// meter's numbers and the media kinds of attachments.
import { kindOf } from "../../lib/mediaKinds";

export const STARTER_PROMPTS = [
  { label: "Add captions", text: "Add captions from the audio, and style them to suit the video.", tools: ["get_transcript", "add_text_clips"] },
  { label: "Cut the dead air", text: "Cut the silences and filler words, and close the gaps.", tools: ["get_transcript", "split_clips", "ripple_delete"] },
  { label: "Make a vertical short", text: "Turn this into a 9:16 vertical short built from the strongest moments.", tools: ["set_project_settings", "video_find_moment", "set_clip_properties"] },
  { label: "Add a voiceover", text: "Write a voiceover for this and lay it under the video.", tools: ["generate_voiceover", "add_clips"] },
  { label: "Score my timeline", text: "Add background music that fits the pacing, ducked under the speech.", tools: ["generate_music", "add_clips", "set_clip_properties"] },
  { label: "Find B-roll", text: "Find B-roll that matches what is on screen and cut it in.", tools: ["find_content", "youtube_search", "download_video", "insert_clips"] },
  { label: "Grade the footage", text: "Give this a consistent colour grade across every shot.", tools: ["inspect_color", "apply_color"] },
  { label: "Build a title card", text: "Make an opening title card for this video.", tools: ["generate_image", "add_text_clips"] },
] as const;

export const MODELS = ["gpt-5.4-mini", "gpt-5.4"];
export const EFFORTS = ["none", "low", "medium", "high", "xhigh"];

export function contextWindow(model: string): number {
  const m = model.toLowerCase();
  if (m.startsWith("gemini")) return 1_000_000;
  if (m.startsWith("gpt")) return 400_000;
  return 200_000;
}

export function shortCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${Math.round(n / 1_000)}K`;
  return String(Math.round(n));
}

function joinNames(names: string[]): string {
  if (names.length <= 1) return names.join("");
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  return `${names.slice(0, -1).join(", ")} and ${names.at(-1)}`;
}

export function jobNoteSummary(text: string): string {
  const ready: string[] = [];
  const failed: string[] = [];
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    const fail = /^- (.+?) FAILED: (.*)$/.exec(line);
    if (fail) {
      failed.push(`${fail[1]} failed — ${fail[2]}`);
      continue;
    }
    const ok = /^- (.+?) is ready/.exec(line);
    if (ok) ready.push(ok[1]!);
  }
  const pieces = [...(ready.length ? [`${joinNames(ready)} ready`] : []), ...failed];
  return pieces.length ? pieces.join(" · ") : "Background work finished";
}

export function mediaKindFromName(name: string): "video" | "audio" | "image" {
  const kind = kindOf(name);
  return kind === "video" || kind === "audio" ? kind : "image";
}

export function attachmentKindFromName(name: string): "video" | "audio" | "image" | null {
  return kindOf(name) === "subtitle" ? null : mediaKindFromName(name);
}
