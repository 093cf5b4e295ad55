// The application's mark: a kite-shaped frame on the accent gradient.
export function AppIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" role="img" aria-label="ReelKite" className="app-icon">
      <defs>
        <linearGradient id="rk-icon-bg" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#5b8cff" />
          <stop offset="1" stopColor="#7b5bff" />
        </linearGradient>
      </defs>
      <rect x="2" y="2" width="60" height="60" rx="14" fill="url(#rk-icon-bg)" />
      <path d="M32 12 L48 30 L32 52 L16 30 Z" fill="none" stroke="#fff" strokeWidth="3.2" strokeLinejoin="round" />
      <path d="M32 12 L32 52 M16 30 L48 30" stroke="#fff" strokeOpacity="0.55" strokeWidth="2" />
      <path d="M28.5 25 L38 30 L28.5 35 Z" fill="#fff" />
    </svg>
  );
}
