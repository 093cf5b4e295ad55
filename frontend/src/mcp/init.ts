// The page's start-up hook of the MCP bridge. The bridge itself and the loopback server run in
// the program, which starts the server with it unless `tavro.mcp.enabled` is "false"; the page
// asks for it once more, so a start that failed (the port taken by another program) is said in
// the console, and the panel learns the outcome. Never blocks or fails the editor.
import { mcpEnabledPreference, startMcpServer } from "../components/mcp/service";
import { platform } from "../platform";
import { whenPrefsLoaded } from "../store/prefs";
import { useMcpPanel } from "./panelStore";

export const MCP_START_WARNING = "[mcp] server did not start; external agents cannot connect";

export function initMcp(): void {
  void startAtLaunch();
}

/**
 * Decides only once the engine's preferences have arrived: until then an absent switch reads as
 * on, and asking for the server then would open the port of a user who switched it off.
 */
export async function startAtLaunch(): Promise<void> {
  await new Promise<void>((resolve) => whenPrefsLoaded(resolve));
  if (platform.name === "desktop" && mcpEnabledPreference()) {
    try {
      // The host answers its status when the server already runs.
      await startMcpServer();
    } catch (error) {
      console.warn(MCP_START_WARNING, error);
    }
  }
  await useMcpPanel
    .getState()
    .refresh()
    .catch((error: unknown) => console.warn("MCP status:", error));
}
