// The body of the "Connect an AI agent" panel: the server's switch and status, then one entry
// per MCP client with its install button and the exact configuration to paste.
import { useEffect, useMemo, useRef, useState } from "react";
import { useMcpPanel } from "../../mcp/panelStore";
import { Button } from "../ui/Button";
import { mcpClients, openInstallLink, type Client, type InstallOutcome } from "./install";
import {
  MCP_PORT,
  mcpEnabledPreference,
  mcpEndpoint,
  setMcpEnabledPreference,
  startMcpServer,
  stopMcpServer,
} from "./service";
import "./mcp-panel.css";

export { MCP_PORT };

const OPENED_MS = 2_000;
const COPIED_MS = 1_200;

export function McpPanel() {
  const running = useMcpPanel((s) => s.running);
  // Where the server listens: the program may have been started with another port.
  const port = useMcpPanel((s) => s.port);
  const clients = useMemo(() => mcpClients(mcpEndpoint(port)), [port]);
  const [on, setOn] = useState(() => mcpEnabledPreference());
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    void useMcpPanel.getState().refresh();
  }, []);

  const toggle = async () => {
    const next = !on;
    setBusy(true);
    setOn(next);
    setMcpEnabledPreference(next);
    try {
      const status = next ? await startMcpServer() : await stopMcpServer();
      useMcpPanel.getState().setStatus(status);
    } finally {
      // A refusal is not caught here: the switch keeps the user's choice, the status line keeps
      // the server's state, and the failure goes to the page's handler for unhandled failures.
      setBusy(false);
    }
  };

  return (
    <div className="mcp-panel">
      <p className="mcp-intro">
        Let an external agent — Claude Code, Cursor, Codex, Copilot — edit the project you have
        open, using the same tools the built-in assistant uses.
      </p>
      <div className="mcp-server-row">
        <div className="mcp-server-text">
          <div className="mcp-server-label">MCP server</div>
          <div className="mcp-server-status" data-running={running}>
            <span className="status-dot" aria-hidden="true" />
            {running ? (
              <span>
                Running on <code>127.0.0.1:{port}</code>
              </span>
            ) : (
              <span>Stopped</span>
            )}
          </div>
        </div>
        <Button
          variant={on ? "primary" : "ghost"}
          className="mcp-switch"
          aria-pressed={on}
          aria-label="MCP server switch"
          disabled={busy}
          onClick={() => void toggle()}
        >
          {on ? "On" : "Off"}
        </Button>
      </div>
      {running ? (
        <p className="mcp-hint muted">Reachable only from this machine — it is not exposed to your network.</p>
      ) : (
        <p className="mcp-hint mcp-warning">
          Turn this on before adding the server to an agent, or the connection will be refused.
        </p>
      )}
      <div className="mcp-clients">
        {clients.map((client) => (
          <Snippet key={client.label} client={client} />
        ))}
      </div>
      <p className="mcp-footer muted">
        A session starts with no project selected — ask the agent to run <code>manage_project</code> first to
        list and open one.
      </p>
    </div>
  );
}

function Snippet({ client }: { client: Client }) {
  const [failure, setFailure] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const [copied, setCopied] = useState(false);
  const timers = useRef<number[]>([]);

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((t) => window.clearTimeout(t));
  }, []);

  const later = (ms: number, fn: () => void) => {
    timers.current.push(window.setTimeout(fn, ms));
  };

  const install = async () => {
    setFailure(null);
    setDone(false);
    let outcome: InstallOutcome;
    if (client.installer) outcome = await client.installer();
    else if (client.install) outcome = await openInstallLink(client.install());
    else return;
    if (outcome.ok) {
      setDone(true);
      later(OPENED_MS, () => setDone(false));
    } else {
      setFailure(outcome.message);
    }
  };

  const copy = async () => {
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    if (!clipboard) return;
    await clipboard.writeText(client.code);
    setCopied(true);
    later(COPIED_MS, () => setCopied(false));
  };

  const installable = client.install !== undefined || client.installer !== undefined;
  return (
    <section className="mcp-client" aria-label={client.label}>
      <div className="mcp-client-head">
        <span className="mcp-client-label">{client.label}</span>
        <span className="spacer" />
        {installable && (
          <Button variant="primary" size="sm" onClick={() => void install()}>
            {done ? "Opened" : "Install"}
          </Button>
        )}
        <button type="button" className="link mcp-copy" onClick={() => void copy()}>
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      {failure !== null && <p className="mcp-client-failure mcp-warning">{failure}</p>}
      {client.note !== undefined && <p className="mcp-client-note muted">{client.note}</p>}
      <pre className="mcp-code">{client.code}</pre>
    </section>
  );
}
