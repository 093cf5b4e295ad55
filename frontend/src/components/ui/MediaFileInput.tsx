// The hidden file chooser for media: images, video and audio, several at a time. The chooser is
// cleared after each pick so that choosing the same file again still reports it.
import type { RefObject } from "react";

export function MediaFileInput({
  inputRef,
  label,
  onFiles,
}: {
  inputRef: RefObject<HTMLInputElement | null>;
  label?: string;
  onFiles: (files: File[]) => void;
}) {
  return (
    <input
      ref={inputRef}
      type="file"
      multiple
      accept="image/*,video/*,audio/*"
      hidden
      aria-label={label}
      onChange={(e) => {
        const files = Array.from(e.currentTarget.files ?? []);
        e.currentTarget.value = "";
        onFiles(files);
      }}
    />
  );
}
