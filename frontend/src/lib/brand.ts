// The product's names as the user sees them.
export const BRAND = {
  displayName: "ReelKite",
  tagline: "AI video editor",
  mcpServerName: "reelkite",
} as const;
