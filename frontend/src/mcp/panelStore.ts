// The MCP panel store, shared by the menu bar, the project picker and the chat view's MCP chip:
// whether the panel is open and whether the loopback MCP server runs.
import { create } from "zustand";
import { mcpStatus } from "../engine/host";
import { platform } from "../platform";

export interface McpPanelState {
  open: boolean;
  running: boolean;
  openPanel(): void;
  closePanel(): void;
  setRunning(running: boolean): void;
  /** Asks the host for the server's status; any failure, or no desktop host, means not running. */
  refresh(): Promise<void>;
}

export const useMcpPanel = create<McpPanelState>()((set) => ({
  open: false,
  running: false,
  openPanel: () => set({ open: true }),
  closePanel: () => set({ open: false }),
  setRunning: (running) => set({ running }),
  refresh: async () => {
    if (platform.name !== "desktop") {
      set({ running: false });
      return;
    }
    try {
      const status = await mcpStatus();
      set({ running: status.running === true });
    } catch {
      set({ running: false });
    }
  },
}));
