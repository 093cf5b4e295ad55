// The chat's small line icons, drawn rather than taken from an emoji font, which a desktop may lack.
const S = { width: 14, height: 14, viewBox: "0 0 16 16", fill: "none", stroke: "currentColor", strokeWidth: 1.4, strokeLinecap: "round", strokeLinejoin: "round" } as const;

export function Paperclip() {
  return (
    <svg {...S} aria-hidden="true">
      <path d="M10.5 4.5 5.8 9.2a1.2 1.2 0 0 0 1.7 1.7l4.9-4.9a2.5 2.5 0 0 0-3.5-3.5L4 7.4a3.7 3.7 0 0 0 5.3 5.3l4-4" />
    </svg>
  );
}

export function Thumb({ down }: { down?: boolean }) {
  return (
    <svg {...S} aria-hidden="true" style={down ? { transform: "rotate(180deg)" } : undefined}>
      <path d="M5 7v6.5H2.5V7zM5 7l2.6-4.6c.9 0 1.5.7 1.3 1.6L8.5 6.5h4a1.2 1.2 0 0 1 1.2 1.4l-.9 4.5a1.3 1.3 0 0 1-1.3 1.1H5" />
    </svg>
  );
}

export function MediaGlyph({ kind }: { kind: string | null }) {
  if (kind === "video") {
    return (
      <svg {...S} aria-hidden="true">
        <path d="M2.5 4.5h8v7h-8zM10.5 7l3-2v6l-3-2" />
      </svg>
    );
  }
  if (kind === "audio") {
    return (
      <svg {...S} aria-hidden="true">
        <path d="M6 11.5V4l6-1.5V10M6 11.5a1.5 1.5 0 1 1-3 0 1.5 1.5 0 0 1 3 0zM12 10a1.5 1.5 0 1 1-3 0 1.5 1.5 0 0 1 3 0z" />
      </svg>
    );
  }
  return (
    <svg {...S} aria-hidden="true">
      <path d="M2.5 3.5h11v9h-11zM2.5 10.5l3.5-3 3 2.5 2-1.5 2.5 2" />
    </svg>
  );
}
