// The tool contract's health as the engine reports it (`contract_status`): which contract version
// is loaded, and whether the tool catalog or the server's contract disagree with this build.
import type { EngineClient } from "./client";
import { engine } from "./connection";

export interface ContractStatus {
  /** The loaded contract version, or null before one loaded. */
  version: string | null;
  /** The tool catalog could not be loaded from the server. */
  catalogFailed: boolean;
  /** The server's contract version differs from the one this build was made for. */
  outOfDate: boolean;
}

/**
 * Reads the event's payload `{status, error, mismatch, version}` (status "idle", "loading",
 * "ready" or "error"); anything missing means "nothing wrong".
 */
export function contractStatusFrom(payload: unknown): ContractStatus {
  const p = (payload !== null && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const version =
    (typeof p.version === "string" && p.version !== "") || typeof p.version === "number" ? String(p.version) : null;
  return { version, catalogFailed: p.status === "error", outOfDate: p.mismatch === true };
}

export function onContractStatus(
  handler: (status: ContractStatus) => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen<unknown>("contract_status", (payload) => handler(contractStatusFrom(payload)));
}
