// The page after its web process ended: the window loads it again with `recovered=1`, and the user
// reads one line saying so. The flag leaves the address at once, so a later reload says nothing.
import { showToast } from "../store/toast";

export const RECOVERED_TEXT = "The editor's page stopped unexpectedly and was reloaded. Nothing was lost.";

/** Takes the flag out of `href`; the address without it, or null when it was not there. */
export function withoutRecoveredFlag(href: string): string | null {
  const url = new URL(href);
  if (url.searchParams.get("recovered") !== "1") return null;
  url.searchParams.delete("recovered");
  return url.pathname + url.search + url.hash;
}

export function announceRecovery(): void {
  const rest = withoutRecoveredFlag(window.location.href);
  if (rest === null) return;
  window.history.replaceState(window.history.state, "", rest);
  showToast(RECOVERED_TEXT, 8_000);
}
