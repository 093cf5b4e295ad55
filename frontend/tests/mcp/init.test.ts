import { beforeEach, describe, expect, it, vi } from "vitest";

// The page on the desktop host, with the host's commands scripted per test.
const invoke = vi.fn();
vi.mock("../../src/platform", () => ({
  platform: { name: "desktop", inWindow: true, capabilities: { localTools: true, fileSystem: true } },
}));
vi.mock("../../src/engine/connection", () => ({ engine: () => ({ invoke }) }));
// The engine's preferences arrive some time after the page starts, as they do at a real start.
const prefs = new Map<string, string>();
let prefsLoaded = false;
let onPrefsLoaded: Array<() => void> = [];
function loadPrefs(values: Record<string, string>) {
  for (const [key, value] of Object.entries(values)) prefs.set(key, value);
  prefsLoaded = true;
  onPrefsLoaded.forEach((handler) => handler());
  onPrefsLoaded = [];
}
vi.mock("../../src/store/prefs", () => ({
  getPref: (key: string) => prefs.get(key) ?? null,
  setPref: async (key: string, value: string) => void prefs.set(key, value),
  whenPrefsLoaded: (handler: () => void) => {
    if (prefsLoaded) handler();
    else onPrefsLoaded.push(handler);
    return () => {};
  },
}));

const { MCP_START_WARNING, startAtLaunch } = await import("../../src/mcp/init");
const { useMcpPanel } = await import("../../src/mcp/panelStore");
const { mcpClients } = await import("../../src/components/mcp/install");
const { mcpEndpoint } = await import("../../src/components/mcp/service");

const TAKEN = "could not bind 127.0.0.1:19787: Address already in use (os error 98)";
const calls = () => invoke.mock.calls.map(([name]) => name as string);

describe("the MCP server at launch", () => {
  beforeEach(() => {
    invoke.mockReset();
    prefs.clear();
    prefsLoaded = false;
    onPrefsLoaded = [];
    useMcpPanel.setState({ running: true });
  });

  it("says in the console when the port is taken, and the panel reads stopped", async () => {
    loadPrefs({});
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

  // Only the exact text "false" switches the server off; the choice is read only once the
  // engine's preferences are there, however late they come.
  it.each([
    { stored: undefined, starts: true },
    { stored: "true", starts: true },
    { stored: "0", starts: true },
    { stored: "False", starts: true },
    { stored: "false", starts: false },
  ])("with the switch stored as $stored, starts the server: $starts", async ({ stored, starts }) => {
    invoke.mockImplementation(async (name: string) => {
      if (name === "mcp_status") return { running: calls().includes("mcp_start"), port: 19787 };
      if (name === "mcp_start") return { running: true, port: 19787 };
      return null;
    });
    const launched = startAtLaunch();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(calls()).toEqual([]);

    loadPrefs(stored === undefined ? {} : { "tavro.mcp.enabled": stored });
    await launched;
    expect(calls().includes("mcp_start")).toBe(starts);
    expect(calls().includes("mcp_bridge_start")).toBe(starts);
    expect(calls().at(-1)).toBe("mcp_status");
    expect(useMcpPanel.getState().running).toBe(starts);
  });

  // Started with --mcp-port, the program listens elsewhere: the panel's line and every snippet
  // name the port the host answers, not the default one.
  it("takes the port the host names, and every client snippet and link names it", async () => {
    loadPrefs({});
    invoke.mockImplementation(async (name: string) => {
      if (name === "mcp_status" || name === "mcp_start") return { running: true, port: 21602 };
      return null;
    });
    await startAtLaunch();
    expect(invoke).toHaveBeenCalledWith("mcp_start", { port: 21602 });
    const { port } = useMcpPanel.getState();
    expect(port).toBe(21602);
    const clients = mcpClients(mcpEndpoint(port));
    // The links: Cursor's carries its configuration in base64, VS Code's as an encoded entry.
    const links = clients.flatMap((c) => (c.install ? [new URL(c.install())] : []));
    expect(links.length).toBe(2);
    const texts = [
      ...clients.map((c) => c.code),
      atob(links[0]?.searchParams.get("config") ?? ""),
      decodeURIComponent(links[1]?.href ?? ""),
    ];
    for (const text of texts) {
      expect(text).not.toContain("19787");
      expect(text).toContain("127.0.0.1:21602/mcp");
    }
    expect(clients.length).toBe(5);

    // A stop answers the stored port too; an answer without a usable port keeps the known one.
    useMcpPanel.getState().setStatus({ running: false, port: 21602 });
    useMcpPanel.getState().setStatus({ running: false } as unknown as { running: boolean; port: number });
    expect(useMcpPanel.getState()).toMatchObject({ running: false, port: 21602 });
  });
});
