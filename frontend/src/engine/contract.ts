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

/** Reads the event's payload leniently: unknown or missing members mean "nothing wrong". */
export function contractStatusFrom(payload: unknown): ContractStatus {
  const p = (payload !== null && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const version =
    typeof p.version === "string" || typeof p.version === "number" ? String(p.version) : null;
  const status = typeof p.status === "string" ? p.status : "";
  const catalogFailed =
    p.catalogFailed === true || p.catalog_failed === true || status === "catalog-failed" || status === "failed";
  const outOfDate =
    p.outOfDate === true ||
    p.mismatch === true ||
    status === "mismatch" ||
    (typeof p.serverVersion === "string" && version !== null && p.serverVersion !== version);
  return { version, catalogFailed, outOfDate };
}

export function onContractStatus(
  handler: (status: ContractStatus) => void,
  client: EngineClient = engine(),
): () => void {
  return client.listen<unknown>("contract_status", (payload) => handler(contractStatusFrom(payload)));
}
