// What a video, image or text clip box shows on the timeline, and what a library tile shows: the
// media's still (its library thumbnail, its generated poster, or the image itself), the text of a
// text clip in its own colour, or a label saying the media is not ready yet. Media that is still
// being generated already occupies the timeline and must say so rather than render black.
import { useEffect, useState } from "react";
import { clipThumbnailUrl } from "../engine/editor";
import type { Clip } from "../lib/timeline/types";
import { useEditorMedia } from "../store/editorMedia";
import "./clipThumbnail.css";

export interface ClipThumbnailProps {
  /** The project whose store resolves the clip's media (its id); none draws no image. */
  store: string | null;
  clip: Clip;
  /** The kind of the track the clip sits on. */
  kind: string;
  /** The media's catalog status when it is not ready: "generating" or "failed". */
  status?: string | null;
}

/** The words a text clip shows: its text, else its content list's texts joined, else its content. */
export function thumbnailText(clip: Clip): string {
  if (typeof clip.text === "string" && clip.text.trim() !== "") return clip.text;
  if (Array.isArray(clip.content)) {
    return clip.content
      .map((item) => (item !== null && typeof item === "object" ? (item as { text?: unknown }).text : item))
      .filter((t) => t !== undefined && t !== null)
      .map(String)
      .join(" ")
      .trim();
  }
  if (typeof clip.content === "string") return clip.content;
  return "";
}

function isTextClip(clip: Clip, kind: string): boolean {
  return kind === "text" || clip.kind === "text";
}

export function ClipThumbnail({ store, clip, kind, status }: ClipThumbnailProps) {
  const text = isTextClip(clip, kind);
  const ref = typeof clip.media_ref === "string" ? clip.media_ref : null;
  const key = !text && store && ref ? `${store}\u0000${ref}` : null;
  const [image, setImage] = useState<{ key: string; url: string | null } | null>(null);
  // A poster made after the first look is picked up when the indexer announces it.
  const stills = useEditorMedia((s) => s.stills);

  useEffect(() => {
    if (!key || !store || !ref) return;
    let current = true;
    clipThumbnailUrl(store, ref)
      .then((url) => {
        // A lookup that answers after the clip or project changed is not this box's picture.
        if (current) setImage({ key, url });
      })
      .catch(() => {
        if (current) setImage({ key, url: null });
      });
    return () => {
      current = false;
    };
  }, [key, store, ref, stills]);

  if (status === "generating") {
    return (
      <div className="clip-thumb clip-thumb-generating" aria-hidden="true">
        <span>Generating…</span>
      </div>
    );
  }
  if (status === "failed") {
    return (
      <div className="clip-thumb clip-thumb-failed" aria-hidden="true">
        <span>Generation failed</span>
      </div>
    );
  }
  if (text) {
    const words = thumbnailText(clip);
    if (!words) return null;
    const color = typeof clip.style?.color === "string" ? clip.style.color : "#ffffff";
    return (
      <div className="clip-thumb clip-thumb-text" aria-hidden="true">
        <span style={{ color }}>{words}</span>
      </div>
    );
  }
  const url = image && image.key === key ? image.url : null;
  if (!url) return null;
  return (
    <div className="clip-thumb clip-thumb-image" aria-hidden="true">
      <img src={url} alt="" draggable={false} />
    </div>
  );
}
