// Where the menu bar's export lives: the "export.openDialog" command, the export dialog, and the
// badge that shows a running export's percentage and reopens the dialog.
import { useEffect } from "react";
import { useLocation } from "react-router";
import { create } from "zustand";
import { registerCommand } from "../../lib/commandBus";
import { routeProjectId } from "../../store/closeCoordinator";
import { isRunningPhase, useExportJob } from "../../store/exportJob";
import ExportDialog from "./ExportDialog";
import { badgeText } from "./progressText";
import { startExport } from "./startExport";
import "./ExportDialog.css";

const useExportDialog = create<{ open: boolean }>()(() => ({ open: false }));

export function openExportDialog(): void {
  useExportDialog.setState({ open: true });
}

function closeExportDialog(): void {
  useExportDialog.setState({ open: false });
}

export function ExportHost() {
  const { pathname } = useLocation();
  const projectId = routeProjectId(pathname);
  const open = useExportDialog((s) => s.open);

  useEffect(() => registerCommand("export.openDialog", { run: openExportDialog }), []);

  return (
    <ExportDialog
      open={open}
      onCancel={closeExportDialog}
      onStart={(settings) => void startExport(projectId, settings)}
    />
  );
}

/** "Exporting…" or "Exporting 42%" while an export runs; a click shows the dialog. */
export function ExportBadge() {
  const phase = useExportJob((s) => s.phase);
  const fraction = useExportJob((s) => s.fraction);
  if (!isRunningPhase(phase)) return null;
  return (
    <button
      type="button"
      className="export-badge"
      title="Exporting — click to show details"
      aria-label="export progress"
      onClick={openExportDialog}
    >
      <span className="export-badge-dot" aria-hidden="true" />
      {badgeText({ fraction })}
    </button>
  );
}
