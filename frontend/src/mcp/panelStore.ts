// The MCP panel store, shared by the menu bar, the project picker and the chat view's MCP chip:
// whether the panel is open, whether the loopback MCP server runs, and on which port (the program
// may have been started on another than the default).
import { create } from "zustand";
import { mcpStatus, type McpStatus } from "../engine/host";
import { platform } from "../platform";

export const DEFAULT_MCP_PORT = 19787;

export interface McpPanelState {
  open: boolean;
  running: boolean;
  port: number;
  openPanel(): void;
  closePanel(): void;
  setRunning(running: boolean): void;
  /** Takes the host's answer to a start, stop or status. */
  setStatus(status: McpStatus): void;
  /** Asks the host for the server's status; any failure, or no desktop host, means not running. */
  refresh(): Promise<void>;
}

export const useMcpPanel = create<McpPanelState>()((set) => ({
  open: false,
  running: false,
  port: DEFAULT_MCP_PORT,
  openPanel: () => set({ open: true }),
  closePanel: () => set({ open: false }),
  setRunning: (running) => set({ running }),
  setStatus: (status) => set(statusFields(status)),
  refresh: async () => {
    if (platform.name !== "desktop") {
      set({ running: false });
      return;
    }
    try {
      set(statusFields(await mcpStatus()));
    } catch {
      set({ running: false });
    }
  },
}));

function statusFields(status: McpStatus): Pick<McpPanelState, "running"> & Partial<Pick<McpPanelState, "port">> {
  const port = status.port;
  const valid = typeof port === "number" && Number.isInteger(port) && port > 0 && port < 65536;
  return valid ? { running: status.running === true, port } : { running: status.running === true };
}
