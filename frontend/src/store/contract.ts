// The tool contract's health, for the about dialog and the file panel's footer.
import { create } from "zustand";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";
import { onContractStatus, type ContractStatus } from "../engine/contract";

export const useContractStatus = create<ContractStatus>()(() => ({
  version: null,
  catalogFailed: false,
  outOfDate: false,
}));

export function bindContractStatus(client: EngineClient = engine()): () => void {
  return onContractStatus((status) => useContractStatus.setState(status), client);
}
