import { describe, expect, it } from "vitest";
import {
  cursorInstallUrl,
  failureReason,
  installClaudeConnector,
  NO_DESKTOP,
  openInstallLink,
  vscodeInstallUrl,
} from "../../../src/components/mcp/install";
import { mcpStatus, startMcpServer, stopMcpServer } from "../../../src/components/mcp/service";

describe("install links", () => {
  it("gives Cursor the base64 server object and the name as its own member", () => {
    const url = new URL(cursorInstallUrl());
    expect(`${url.protocol}//${url.host}${url.pathname}`).toBe("https://cursor.com/en/install-mcp");
    expect(url.search.startsWith("?name=reelkite&config=")).toBe(true);
    expect(url.search.slice("?name=reelkite&config=".length)).toMatch(/^[A-Za-z0-9%]+$/);
    expect(atob(url.searchParams.get("config") ?? "")).toBe('{"type":"http","url":"http://127.0.0.1:19787/mcp"}');
  });

  it("gives VS Code the encoded entry, name first, right after the scheme", () => {
    const entry = '{"name":"reelkite","type":"http","url":"http://127.0.0.1:19787/mcp"}';
    expect(vscodeInstallUrl()).toBe(`vscode:mcp/install?${encodeURIComponent(entry)}`);
    expect(vscodeInstallUrl(true).startsWith("vscode-insiders:mcp/install?%7B%22name%22")).toBe(true);
  });

  it("shows the host's refusal unchanged and the page's own plumbing as the desktop hint", () => {
    const cases: [unknown, string][] = [
      ["Claude Desktop was not found. Install it, then try again.", "Claude Desktop was not found. Install it, then try again."],
      [new Error("refused: not an MCP install link"), "refused: not an MCP install link"],
      [new TypeError("Cannot read properties of undefined"), NO_DESKTOP],
      ["window.__HOST__.invoke is not a function", NO_DESKTOP],
      ["Failed to fetch dynamically imported module", NO_DESKTOP],
      ["", NO_DESKTOP],
      [42, NO_DESKTOP],
    ];
    for (const [error, text] of cases) expect(failureReason(error)).toBe(text);
  });

  it("off the desktop calls nothing and answers not running or the desktop hint", async () => {
    expect(await openInstallLink(vscodeInstallUrl())).toEqual({ ok: false, message: NO_DESKTOP });
    expect(await installClaudeConnector()).toEqual({ ok: false, message: NO_DESKTOP });
    for (const answer of [mcpStatus(), startMcpServer(), stopMcpServer()]) {
      expect(await answer).toEqual({ running: false, port: 19787 });
    }
  });
});
