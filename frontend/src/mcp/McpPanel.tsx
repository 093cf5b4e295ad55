// The body of the "Connect an AI agent" panel. Today it shows the server's status; the server
// switch and the per-client install buttons arrive with the panel's own work.
import { useEffect } from "react";
import { useMcpPanel } from "./panelStore";

export const MCP_PORT = 19787;

export function McpPanel() {
  const running = useMcpPanel((s) => s.running);
  useEffect(() => {
    void useMcpPanel.getState().refresh();
  }, []);
  return (
    <div className="mcp-panel">
      <div className="mcp-status" data-running={running}>
        <span className="status-dot" aria-hidden="true" />
        {running ? (
          <span>
            MCP server running on <code>127.0.0.1:{MCP_PORT}/mcp</code>
          </span>
        ) : (
          <span>MCP server is not running.</span>
        )}
      </div>
      <p className="muted">
        Point an MCP client at this address to let an outside agent open projects and edit the
        timeline with the same tools as the assistant.
      </p>
    </div>
  );
}
