// In-page modal questions: confirmations, a line of text, a message. The page never uses the
// browser's own alert, confirm or prompt: inside the desktop web view those do not block, and
// tests could not answer them.
import { create } from "zustand";

export type DialogRequest =
  | {
      kind: "confirm";
      id: number;
      title: string;
      message: string;
      confirmLabel: string;
      danger: boolean;
      resolve(yes: boolean): void;
    }
  | {
      kind: "text";
      id: number;
      title: string;
      label: string;
      initial: string;
      confirmLabel: string;
      placeholder: string;
      validate?: (value: string) => string | null;
      resolve(value: string | null): void;
    }
  | {
      kind: "message";
      id: number;
      title: string;
      message: string;
      resolve(): void;
    };

interface DialogsState {
  queue: DialogRequest[];
}

export const useDialogs = create<DialogsState>()(() => ({ queue: [] }));

let nextId = 1;

type NewRequest = DialogRequest extends infer R ? (R extends DialogRequest ? Omit<R, "id"> : never) : never;

function push(request: NewRequest): void {
  const withId = { ...request, id: nextId++ } as DialogRequest;
  useDialogs.setState((s) => ({ queue: [...s.queue, withId] }));
}

/** Removes an answered request (called by the dialog host). */
export function settleDialog(id: number): void {
  useDialogs.setState((s) => ({ queue: s.queue.filter((r) => r.id !== id) }));
}

export function askConfirm(options: {
  title: string;
  message: string;
  confirmLabel?: string;
  danger?: boolean;
}): Promise<boolean> {
  return new Promise((resolve) =>
    push({
      kind: "confirm",
      title: options.title,
      message: options.message,
      confirmLabel: options.confirmLabel ?? "OK",
      danger: options.danger ?? false,
      resolve,
    }),
  );
}

/** A line of text, or null when cancelled. */
export function askText(options: {
  title: string;
  label: string;
  initial?: string;
  confirmLabel?: string;
  placeholder?: string;
  validate?: (value: string) => string | null;
}): Promise<string | null> {
  return new Promise((resolve) =>
    push({
      kind: "text",
      title: options.title,
      label: options.label,
      initial: options.initial ?? "",
      confirmLabel: options.confirmLabel ?? "OK",
      placeholder: options.placeholder ?? "",
      ...(options.validate ? { validate: options.validate } : {}),
      resolve,
    }),
  );
}

export function showMessage(message: string, title: string): Promise<void> {
  return new Promise((resolve) => push({ kind: "message", title, message, resolve }));
}
