// The sign-in status the AI surface reads to enable itself, and the credit readout. It gates only
// the assistant and the paid tools: the editor works signed out and offline.
import { create } from "zustand";
import { identifyUser } from "../observability/errorReporting";
import { chatCall, onAuthStatus, onUsageState, type AuthResult, type AuthState, type AuthStatus, type UsageState } from "../engine/chat";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";

export interface AuthStore {
  status: AuthStatus;
  dialogOpen: boolean;
  apiBase: string;
  defaultApiBase: string;
  overridden: boolean;
  usage: UsageState | null;
  verify(): Promise<void>;
  openSignIn(): void;
  closeSignIn(): void;
  markUnlocked(): void;
  markLocked(): void;
  login(username: string, password: string): Promise<AuthResult>;
  signup(username: string, password: string): Promise<AuthResult>;
  /** Another server, or the default with null; a rejected address throws its sentence. */
  setServer(address: string | null): Promise<void>;
  refreshUsage(): Promise<void>;
}

let client: EngineClient | null = null;
const cli = () => client ?? engine();

export const useAuth = create<AuthStore>()((set) => {
  const take = (s: AuthState) =>
    set({ status: s.status, apiBase: s.apiBase, defaultApiBase: s.defaultApiBase, overridden: s.overridden });
  return {
    status: "checking",
    dialogOpen: false,
    apiBase: "",
    defaultApiBase: "",
    overridden: false,
    usage: null,
    async verify() {
      try {
        take(await chatCall<AuthState>("auth_verify", {}, cli()));
      } catch {
        set({ status: "offline" });
      }
    },
    openSignIn: () => set({ dialogOpen: true }),
    closeSignIn: () => set({ dialogOpen: false }),
    markUnlocked: () => set({ status: "unlocked", dialogOpen: false }),
    markLocked: () => set({ status: "locked", usage: null }),
    async login(username, password) {
      try {
        return await chatCall<AuthResult>("auth_login", { username, password }, cli());
      } catch (e) {
        return { ok: false, error: e instanceof Error ? e.message : undefined };
      }
    },
    async signup(username, password) {
      try {
        return await chatCall<AuthResult>("auth_signup", { username, password }, cli());
      } catch (e) {
        return { ok: false, error: e instanceof Error ? e.message : undefined };
      }
    },
    async setServer(address) {
      take(await chatCall<AuthState>("auth_set_server", { address }, cli()));
    },
    async refreshUsage() {
      try {
        set({ usage: await chatCall<UsageState>("usage_refresh", {}, cli()) });
      } catch {
        // the readout stays as it was
      }
    },
  };
});

/** Follows the engine's sign-in status and credit readout. */
export function bindAuth(c: EngineClient = engine()): () => void {
  client = c;
  const follow = (s: AuthState) => {
    useAuth.setState({ status: s.status, apiBase: s.apiBase, defaultApiBase: s.defaultApiBase, overridden: s.overridden });
    identifyUser(s.userId);
  };
  const offStatus = onAuthStatus(follow, c);
  const offUsage = onUsageState((u) => useAuth.setState({ usage: u }), c);
  void chatCall<AuthState>("auth_state", {}, c)
    .then(follow)
    .catch(() => undefined);
  return () => {
    offStatus();
    offUsage();
  };
}
