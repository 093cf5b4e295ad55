// Where the page runs: inside the desktop host (which injects its globals before any of our code
// loads) or in a plain browser. Every call that needs the host is made only on "desktop".

export type PlatformName = "desktop" | "web";

export interface Capabilities {
  /** Helper programs can run on this machine. */
  localTools: boolean;
  /** Local files can be read and written. */
  fileSystem: boolean;
}

export interface Platform {
  name: PlatformName;
  /**
   * The page is the host's own window, not a browser pointed at the host's address: only then do
   * the system's choosers and native file drops reach it. A browser uses its own file chooser
   * and its own drops.
   */
  inWindow: boolean;
  capabilities: Capabilities;
}

/** What the host's injected script sets on the window. */
export interface HostInternals {
  platform?: string;
  version?: string;
  /** The user's Downloads folder, where exports go by default. */
  downloadsDir?: string;
}

declare global {
  interface Window {
    __HOST_INTERNALS__?: HostInternals;
    __HOST__?: unknown;
  }
}

type HostGlobals = Pick<Window, "__HOST_INTERNALS__" | "__HOST__">;

function currentWindow(): HostGlobals | undefined {
  return typeof window === "undefined" ? undefined : window;
}

/** True when either of the host's globals is present on the window. */
export function inDesktopShell(win: HostGlobals | undefined = currentWindow()): boolean {
  if (!win) return false;
  return win.__HOST_INTERNALS__ != null || win.__HOST__ != null;
}

/** True when the host's window injected its marker (`__HOST__.window`) before the page loaded. */
export function inHostWindow(win: HostGlobals | undefined = currentWindow()): boolean {
  const host = win?.__HOST__;
  return typeof host === "object" && host !== null && (host as { window?: unknown }).window === true;
}

/** True when the host's window says its GL is a software rasteriser (its WebGL does not name it). */
export function hostSoftwareGl(win: HostGlobals | undefined = currentWindow()): boolean {
  const host = win?.__HOST__;
  return inHostWindow(win) && (host as { softwareGl?: unknown }).softwareGl === true;
}

export function detectPlatform(win: HostGlobals | undefined = currentWindow()): Platform {
  const desktop = inDesktopShell(win);
  return {
    name: desktop ? "desktop" : "web",
    inWindow: desktop && inHostWindow(win),
    capabilities: { localTools: desktop, fileSystem: desktop },
  };
}

/** Detected once, when the page loads. */
export const platform: Platform = detectPlatform();
