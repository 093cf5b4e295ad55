// The page's start-up hook of the MCP bridge. The bridge itself and the loopback server run in
// the program (the server starts with it unless `tavro.mcp.enabled` is "false"), so the page only
// learns whether the server runs. Never blocks or fails the editor.
import { useMcpPanel } from "./panelStore";

export function initMcp(): void {
  useMcpPanel
    .getState()
    .refresh()
    .catch((error: unknown) => console.warn("MCP status:", error));
}
