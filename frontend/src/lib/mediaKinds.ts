// The one table of file extensions the editor takes, by kind, as the engine's media formats list
// them: the picker, drops, the monitors, the stage and the chat read a file's kind from here.
export type MediaKind = "video" | "image" | "audio" | "subtitle";

export const VIDEO_EXTS = ["mp4", "m4v", "mov", "webm", "mkv", "avi"] as const;
export const IMAGE_EXTS = ["png", "jpg", "jpeg", "gif", "webp", "bmp", "avif", "tif", "tiff", "heic", "heif"] as const;
export const AUDIO_EXTS = ["mp3", "wav", "m4a", "aac", "flac", "ogg", "oga", "opus", "aiff", "aif", "aifc", "caf"] as const;
export const SUBTITLE_EXTS = ["srt", "vtt"] as const;

/** The lower-case extension of a name or path ("" when it has none). */
export function extOf(name: string): string {
  const segment = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  const dot = segment.lastIndexOf(".");
  if (dot <= 0) return "";
  return segment.slice(dot + 1).toLowerCase();
}

/** The kind a name or path's extension says, or null for one the editor does not take. */
export function kindOf(name: string): MediaKind | null {
  const ext = extOf(name);
  if (ext === "") return null;
  const has = (list: readonly string[]) => list.includes(ext);
  if (has(VIDEO_EXTS)) return "video";
  if (has(IMAGE_EXTS)) return "image";
  if (has(AUDIO_EXTS)) return "audio";
  if (has(SUBTITLE_EXTS)) return "subtitle";
  return null;
}
