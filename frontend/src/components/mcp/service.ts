// Switching the loopback MCP server on and off, and remembering the user's choice. The server
// listens on 127.0.0.1 only, so it is on unless the user turned it off.
import { engine } from "../../engine/connection";
import type { McpStatus } from "../../engine/host";
import { platform } from "../../platform";
import { getPref, setPref } from "../../store/prefs";

export const MCP_PORT = 19787;

/** The address clients are given; the program may have been started on another port. */
export function mcpEndpoint(port: number = MCP_PORT): string {
  return `http://127.0.0.1:${port}/mcp`;
}
export const MCP_ENDPOINT = mcpEndpoint(MCP_PORT);
export const MCP_ENABLED_KEY = "tavro.mcp.enabled";

const STOPPED: McpStatus = { running: false, port: MCP_PORT };

/** Only the exact text "false" means off. */
export function mcpEnabledPreference(): boolean {
  try {
    return getPref(MCP_ENABLED_KEY) !== "false";
  } catch {
    return true;
  }
}

export function setMcpEnabledPreference(on: boolean): void {
  try {
    void setPref(MCP_ENABLED_KEY, on ? "true" : "false");
  } catch {
    // Not remembered: the choice lasts until the page loads again.
  }
}

function onDesktop(): boolean {
  return platform.name === "desktop";
}

/** The server's state; any failure reads as stopped. */
export async function mcpStatus(): Promise<McpStatus> {
  if (!onDesktop()) return STOPPED;
  try {
    return await engine().invoke<McpStatus>("mcp_status", {});
  } catch {
    return STOPPED;
  }
}

/**
 * Starts the bridge first, so it listens before the socket accepts anyone, then the server. The
 * host keeps the last port it was asked for (19787 unless the program was started with another),
 * so switching off and on again reopens the same address. A refusal reaches the caller.
 */
export async function startMcpServer(): Promise<McpStatus> {
  if (!onDesktop()) return STOPPED;
  try {
    await engine().invoke("mcp_bridge_start", {});
  } catch (error) {
    console.warn("[mcp] bridge did not start", error);
  }
  const port = (await mcpStatus()).port || MCP_PORT;
  return engine().invoke<McpStatus>("mcp_start", { port });
}

export async function stopMcpServer(): Promise<McpStatus> {
  if (!onDesktop()) return STOPPED;
  return engine().invoke<McpStatus>("mcp_stop", {});
}
