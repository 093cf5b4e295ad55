// One-click installs of the MCP server into outside clients, and the texts to paste where a
// client has no link. The host opens only these link forms (and the bundled connector); the
// configuration stays visible beside every button, because an opened link proves nothing.
import { engine } from "../../engine/connection";
import { BRAND } from "../../lib/brand";
import { platform } from "../../platform";
import { MCP_ENDPOINT } from "./service";

export type InstallOutcome = { ok: true } | { ok: false; message: string };

export const NO_DESKTOP = "Installing from here needs the desktop app. Use the config below.";

const CURSOR_INSTALL = "https://cursor.com/en/install-mcp";

/** Escapes everything but ASCII letters, digits and - _ . ! ~ * ' ( ). */
function urlEncode(text: string): string {
  return encodeURIComponent(text);
}

function base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function cursorInstallUrl(endpoint: string = MCP_ENDPOINT): string {
  const config = JSON.stringify({ type: "http", url: endpoint });
  return `${CURSOR_INSTALL}?name=${urlEncode(BRAND.mcpServerName)}&config=${urlEncode(base64(config))}`;
}

export function vscodeInstallUrl(insiders = false, endpoint: string = MCP_ENDPOINT): string {
  const entry = JSON.stringify({ name: BRAND.mcpServerName, type: "http", url: endpoint });
  return `${insiders ? "vscode-insiders" : "vscode"}:mcp/install?${urlEncode(entry)}`;
}

// Texts from the page's own plumbing (no host, a missing binding) tell the user nothing to act on.
const PLUMBING = ["invoke", "dynamically imported", "is not a function", "undefined", "__host"];

export function failureReason(error: unknown): string {
  const text =
    typeof error === "string" ? error : error instanceof Error ? error.message : "";
  const lower = text.toLowerCase();
  if (text === "" || PLUMBING.some((p) => lower.includes(p))) return NO_DESKTOP;
  return text;
}

async function hostInstall(command: string, args: Record<string, unknown>): Promise<InstallOutcome> {
  if (platform.name !== "desktop") return { ok: false, message: NO_DESKTOP };
  try {
    await engine().invoke(command, args);
    return { ok: true };
  } catch (error) {
    return { ok: false, message: failureReason(error) };
  }
}

export function openInstallLink(url: string): Promise<InstallOutcome> {
  return hostInstall("open_install_link", { url });
}

export function installClaudeConnector(): Promise<InstallOutcome> {
  return hostInstall("open_mcp_bundle", {});
}

export interface Client {
  label: string;
  code: string;
  note?: string;
  install?: () => string;
  installer?: () => Promise<InstallOutcome>;
}

export function configText(key: "mcpServers" | "servers", endpoint: string = MCP_ENDPOINT): string {
  return [
    "{",
    `  "${key}": {`,
    `    "${BRAND.mcpServerName}": { "type": "http", "url": "${endpoint}" }`,
    "  }",
    "}",
  ].join("\n");
}

/** The panel's clients, every link and snippet naming `endpoint` (where the server listens). */
export function mcpClients(endpoint: string = MCP_ENDPOINT): readonly Client[] {
  return [
    {
      label: "Cursor",
      install: () => cursorInstallUrl(endpoint),
      note: "or add to ~/.cursor/mcp.json",
      code: configText("mcpServers", endpoint),
    },
    {
      label: "VS Code / Copilot",
      install: () => vscodeInstallUrl(false, endpoint),
      note: "or add to .vscode/mcp.json",
      code: configText("servers", endpoint),
    },
    {
      label: "Claude Desktop",
      installer: installClaudeConnector,
      note: "installs the bundled connector",
      code: configText("mcpServers", endpoint),
    },
    {
      label: "Claude Code",
      code: `claude mcp add --transport http ${BRAND.mcpServerName} ${endpoint}`,
    },
    { label: "Codex", code: `codex mcp add ${BRAND.mcpServerName} --url ${endpoint}` },
  ];
}

export const CLIENTS: readonly Client[] = mcpClients();
