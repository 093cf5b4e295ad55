// The last-resort listeners: whatever nothing else caught is reported, except expected outcomes
// (a refusal, a limit), which are not faults.
import { EngineError } from "../engine/client";
import { captureError } from "./errorReporting";

function isExpected(error: unknown): boolean {
  if (error instanceof EngineError) return error.expected;
  return (
    error !== null &&
    typeof error === "object" &&
    "isExpected" in error &&
    (error as { isExpected: unknown }).isExpected === true
  );
}

function codeOf(error: unknown): Record<string, unknown> {
  if (error !== null && typeof error === "object" && "code" in error) {
    const code = (error as { code: unknown }).code;
    if (typeof code === "string") return { code };
  }
  return {};
}

export function installGlobalErrorHandlers(win: Window): () => void {
  const onRejection = (event: PromiseRejectionEvent) => {
    if (isExpected(event.reason)) return;
    captureError(event.reason, { scope: "unhandledrejection", ...codeOf(event.reason) });
  };
  const onError = (event: ErrorEvent) => {
    const error: unknown = event.error ?? event.message;
    if (isExpected(error)) return;
    captureError(error, { scope: "window.error", ...codeOf(error) });
  };
  win.addEventListener("unhandledrejection", onRejection);
  win.addEventListener("error", onError);
  return () => {
    win.removeEventListener("unhandledrejection", onRejection);
    win.removeEventListener("error", onError);
  };
}
