// The small dialogs the menus open: about, keyboard shortcuts and the MCP panel.
import { BRAND } from "../../lib/brand";
import { ShortcutSheet } from "../timeline/ShortcutSheet";
import { McpPanel } from "../../mcp/McpPanel";
import { useMcpPanel } from "../../mcp/panelStore";
import { useContractStatus } from "../../store/contract";
import { Button } from "../ui/Button";
import { DialogActions, Overlay } from "../ui/Overlay";

export function AboutDialog({ onClose }: { onClose: () => void }) {
  const { version, catalogFailed, outOfDate } = useContractStatus();
  return (
    <Overlay title={`About ${BRAND.displayName}`} onClose={onClose}>
      <p className="dialog-message">
        {BRAND.displayName} — {BRAND.tagline}.
      </p>
      <p className="muted">Timeline contract v{version ?? "?"}</p>
      {catalogFailed && (
        <p className="warning-line">
          ⚠ Couldn't load the tool catalog — AI tools may be degraded until the server is reachable.
        </p>
      )}
      {outOfDate && (
        <p className="warning-line">
          ⚠ This app may be out of date — some AI tools might misbehave. Update {BRAND.displayName}.
        </p>
      )}
      <DialogActions>
        <Button variant="primary" autoFocus onClick={onClose}>
          Close
        </Button>
      </DialogActions>
    </Overlay>
  );
}

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  return (
    <Overlay title="Keyboard shortcuts" onClose={onClose} width={720}>
      <ShortcutSheet />
      <DialogActions>
        <Button variant="primary" autoFocus onClick={onClose}>
          Close
        </Button>
      </DialogActions>
    </Overlay>
  );
}

export function McpOverlay() {
  const close = () => useMcpPanel.getState().closePanel();
  return (
    <Overlay title="Connect an AI agent" onClose={close} width={440}>
      <McpPanel />
      <DialogActions>
        <Button variant="primary" onClick={close}>
          Close
        </Button>
      </DialogActions>
    </Overlay>
  );
}
