// The menu bar's "Import Media…" and "Import Media (copy into project)…". They belong to the open
// project, not to the Library pane: they stay registered while the pane is hidden, and in the
// browser page they carry their own file chooser.
import { useEffect, useRef } from "react";
import { registerCommand } from "../../lib/commandBus";
import { copyFileIn, importFileByReference, pickPaths, uploadFiles } from "../../lib/upload";
import { platform } from "../../platform";
import { MediaFileInput } from "../ui/MediaFileInput";
import { withImportJob } from "../../store/importJobs";
import { useProjectNotice } from "../../store/projectNotice";
import { showToast } from "../../store/toast";
import { messageOf } from "../../lib/errors";

/** The menu's imports: pick, then link each file (or copy it in), with the toasts saying how it went. */
export async function menuImport(projectId: string, copy: boolean): Promise<void> {
  let paths: string[];
  try {
    paths = await pickPaths({
      title: copy ? "Import media (copied into the project)" : "Link media (referenced in place — not copied)",
      multiple: true,
    });
  } catch (error) {
    showToast(`Import failed: ${messageOf(error)}`, 3000);
    return;
  }
  if (paths.length === 0) return;
  showToast(`Importing ${paths.length} file(s)…`);
  let done = 0;
  for (const path of paths) {
    try {
      await withImportJob(path, () => (copy ? copyFileIn(projectId, path) : importFileByReference(projectId, path)));
      done += 1;
    } catch {
      // skipped: the count in the toast tells how many went in
    }
  }
  showToast(copy ? `Copied ${done}/${paths.length} file(s) into the project` : `Linked ${done} file(s)`, 3000);
}

/**
 * Registers both imports for the project; `chooseFiles` opens the browser page's file chooser.
 * Answers the function that removes them.
 */
export function registerMediaImports(projectId: string, chooseFiles: () => void): () => void {
  const offs = [
    registerCommand("import.media", {
      run: () => {
        if (!platform.inWindow) chooseFiles();
        else return menuImport(projectId, false);
      },
    }),
    registerCommand("import.mediaCopy", {
      run: () => menuImport(projectId, true),
      enabled: () => platform.name === "desktop",
    }),
  ];
  return () => offs.forEach((off) => off());
}

export function MediaImportCommands({ projectId }: { projectId: string }) {
  const fileInput = useRef<HTMLInputElement>(null);
  useEffect(() => registerMediaImports(projectId, () => fileInput.current?.click()), [projectId]);
  return (
    <MediaFileInput
      inputRef={fileInput}
      label="choose media files to import"
      onFiles={(files) => {
        if (files.length === 0) return;
        uploadFiles(projectId, files).catch((error: unknown) =>
          useProjectNotice.getState().notify(`Couldn't import: ${messageOf(error)}`),
        );
      }}
    />
  );
}
