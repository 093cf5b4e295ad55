// The timeline panel's line icons (track headers and tools), drawn like the frame's own icons (ui/Icon): a 16-unit box in the
// current text colour, so they render the same on a machine without an emoji font.
const PATHS = {
  video: "M2.5 4.5h8v7h-8zM10.5 7l3-2v6l-3-2",
  audio: "M6 12.2V3.5l6-1.2v8.5M6 12.2a1.6 1.4 0 1 1-3.2 0a1.6 1.4 0 1 1 3.2 0zM12 10.8a1.6 1.4 0 1 1-3.2 0a1.6 1.4 0 1 1 3.2 0z",
  text: "M3.5 4V3h9v1M8 3v10M6 13h4",
  speaker: "M2.5 6h2.5l3-2.5v9L5 10H2.5zM10.5 5.5a3.5 3.5 0 0 1 0 5M12.2 3.8a6 6 0 0 1 0 8.4",
  speakerOff: "M2.5 6h2.5l3-2.5v9L5 10H2.5zM10.5 6l3.5 4M14 6l-3.5 4",
  eye: "M1.8 8s2.3-4 6.2-4 6.2 4 6.2 4-2.3 4-6.2 4-6.2-4-6.2-4zM8 6.2a1.8 1.8 0 1 1 0 3.6a1.8 1.8 0 1 1 0-3.6z",
  eyeOff: "M1.8 8s2.3-4 6.2-4 6.2 4 6.2 4-2.3 4-6.2 4-6.2-4-6.2-4zM2.5 13.5l11-11",
  link: "M6.8 9.2l2.4-2.4M7.5 4.8l1-1a2.4 2.4 0 0 1 3.4 3.4l-1 1M8.5 11.2l-1 1a2.4 2.4 0 0 1-3.4-3.4l1-1",
  unlink: "M7.5 4.8l1-1a2.4 2.4 0 0 1 3.4 3.4l-1 1M8.5 11.2l-1 1a2.4 2.4 0 0 1-3.4-3.4l1-1M2.5 2.5l2 2M13.5 13.5l-2-2",
  lock: "M4 7.5h8v6H4zM5.8 7.5V5.3a2.2 2.2 0 0 1 4.4 0v2.2",
  unlock: "M4 7.5h8v6H4zM5.8 7.5V5.3a2.2 2.2 0 0 1 4.3-.7",
  close: "M4.5 4.5l7 7M11.5 4.5l-7 7",
  plus: "M8 3.5v9M3.5 8h9",
  pointer: "M4.5 2v11.5l3.2-3.1 2.1 4.3 1.9-.9-2.1-4.2h4.4z",
  stopwatch: "M13 9a5 5 0 1 1-10 0a5 5 0 1 1 10 0zM8 9V6.5M6.5 2.5h3M8 2.5V4",
  razor: "M5 4.5a1.8 1.8 0 1 1-3.6 0a1.8 1.8 0 1 1 3.6 0zM5 11.5a1.8 1.8 0 1 1-3.6 0a1.8 1.8 0 1 1 3.6 0zM4.6 5.6L14 11M4.6 10.4L14 5",
  slip: "M2 8h12M4.5 5.5L2 8l2.5 2.5M11.5 5.5L14 8l-2.5 2.5M6 4v8M10 4v8",
  slide: "M3 4v8M13 4v8M5.5 8h5M8.5 6l2 2-2 2",
  roll: "M8 3v10M5.5 5.5L3 8l2.5 2.5M10.5 5.5L13 8l-2.5 2.5",
  snap: "M4 3v5a4 4 0 0 0 8 0V3M4 3h2.5v5a1.5 1.5 0 0 0 3 0V3H12M4 5.5h2.5M9.5 5.5H12",
} as const;

export type TrackIconName = keyof typeof PATHS;

export function TrackIcon({ name, size = 12 }: { name: TrackIconName; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
      strokeLinejoin="round"
      strokeLinecap="round"
    >
      <path d={PATHS[name]} />
    </svg>
  );
}

export function kindIcon(kind: string): TrackIconName {
  return kind === "audio" ? "audio" : kind === "text" ? "text" : "video";
}
