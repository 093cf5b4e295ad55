// The few line icons the frame uses, drawn at 14 pixels in the current text colour (the page
// cannot count on an emoji font being installed).
const PATHS = {
  rename: "M3 11.5V13h1.5l7-7L10 4.5l-7 7zM12.2 5.3l.9-.9a.7.7 0 0 0 0-1L12.6 2.9a.7.7 0 0 0-1 0l-.9.9z",
  duplicate: "M5.5 5.5h7v7h-7zM3.5 10.5V3.5h7",
  delete: "M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5M6.8 6.8v4M9.2 6.8v4",
} as const;

export type IconName = keyof typeof PATHS;

export function Icon({ name }: { name: IconName }) {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinejoin="round" strokeLinecap="round">
      <path d={PATHS[name]} />
    </svg>
  );
}
