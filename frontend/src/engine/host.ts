// Host commands the shell's frame uses: the MCP server's status and the update check. Each is
// called only on the desktop.
import type { EngineClient } from "./client";
import { engine } from "./connection";

/** Answer of `mcp_start`, `mcp_stop` and `mcp_status`. */
export interface McpStatus {
  running: boolean;
  port: number;
}

/** An offered update; none is represented as null. */
export interface UpdateInfo {
  version: string;
  current_version: string;
  notes: string;
  date: string;
}

export function mcpStatus(client: EngineClient = engine()): Promise<McpStatus> {
  return client.invoke<McpStatus>("mcp_status", {});
}

export function checkForUpdateCommand(client: EngineClient = engine()): Promise<UpdateInfo | null> {
  return client.invoke<UpdateInfo | null>("check_for_update", {});
}

export function installUpdateCommand(client: EngineClient = engine()): Promise<unknown> {
  return client.invoke("install_update", {});
}
