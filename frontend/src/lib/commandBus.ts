// Named commands that menus and shortcuts run without knowing who implements them. The panels
// register their commands when they mount (the editor's undo, the export dialog, the importer);
// a command nobody registered is unavailable, so its menu item is disabled instead of failing.
import { create } from "zustand";

export interface BusCommand {
  run(): void | Promise<void>;
  /** Whether the command can run now; always when absent. */
  enabled?(): boolean;
}

export type CommandId =
  | "editor.undo"
  | "editor.redo"
  | "editor.cut"
  | "editor.copy"
  | "editor.paste"
  | "editor.delete"
  | "editor.duplicate"
  | "editor.split"
  | "editor.zoomIn"
  | "editor.zoomOut"
  | "export.openDialog"
  | "import.media"
  | "import.mediaCopy";

interface BusState {
  commands: Partial<Record<CommandId, BusCommand>>;
}

/** Bumps on every registration so menus re-read what is available. */
export const useCommandBus = create<BusState>()(() => ({ commands: {} }));

/** Registers a command; returns the function that removes it (only if it is still this one). */
export function registerCommand(id: CommandId, command: BusCommand): () => void {
  useCommandBus.setState((s) => ({ commands: { ...s.commands, [id]: command } }));
  return () => {
    const current = useCommandBus.getState().commands[id];
    if (current !== command) return;
    useCommandBus.setState((s) => {
      const commands = { ...s.commands };
      delete commands[id];
      return { commands };
    });
  };
}

export function isCommandAvailable(id: CommandId): boolean {
  const command = useCommandBus.getState().commands[id];
  if (!command) return false;
  try {
    return command.enabled ? command.enabled() : true;
  } catch {
    return false;
  }
}

/** Runs the command when it is available; a failure is logged, never thrown at the caller. */
export async function runCommand(id: CommandId): Promise<boolean> {
  const command = useCommandBus.getState().commands[id];
  if (!command || !isCommandAvailable(id)) return false;
  try {
    await command.run();
    return true;
  } catch (error) {
    console.error(`command ${id} failed`, error);
    return false;
  }
}
