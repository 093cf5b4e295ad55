import { beforeEach, describe, expect, it, vi } from "vitest";

// The page on the desktop host, with the host's commands scripted per test.
const invoke = vi.fn();
vi.mock("../../src/platform", () => ({
  platform: { name: "desktop", inWindow: true, capabilities: { localTools: true, fileSystem: true } },
}));
vi.mock("../../src/engine/connection", () => ({ engine: () => ({ invoke }) }));
const prefs = new Map<string, string>();
vi.mock("../../src/store/prefs", () => ({
  getPref: (key: string) => prefs.get(key) ?? null,
  setPref: async (key: string, value: string) => void prefs.set(key, value),
}));

const { MCP_START_WARNING, startAtLaunch } = await import("../../src/mcp/init");
const { useMcpPanel } = await import("../../src/mcp/panelStore");

const TAKEN = "could not bind 127.0.0.1:19787: Address already in use (os error 98)";

describe("the MCP server at launch", () => {
  beforeEach(() => {
    invoke.mockReset();
    prefs.clear();
    useMcpPanel.setState({ running: true });
  });

  it("says in the console when the port is taken, and the panel reads stopped", async () => {
    invoke.mockImplementation(async (name: string) => {
      if (name === "mcp_start") throw new Error(TAKEN);
      if (name === "mcp_status") return { running: false, port: 19787 };
      return null;
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await startAtLaunch();
    expect(warn).toHaveBeenCalledWith(MCP_START_WARNING, new Error(TAKEN));
    expect(MCP_START_WARNING).toBe("[mcp] server did not start; external agents cannot connect");
    expect(useMcpPanel.getState().running).toBe(false);
    warn.mockRestore();
  });

  it("asks nothing of the server when the user switched it off", async () => {
    prefs.set("tavro.mcp.enabled", "false");
    invoke.mockResolvedValue({ running: false, port: 19787 });
    await startAtLaunch();
    expect(invoke.mock.calls.map(([name]) => name)).toEqual(["mcp_status"]);
    expect(useMcpPanel.getState().running).toBe(false);
  });
});
