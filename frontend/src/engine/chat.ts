// The assistant's commands and events. The engine owns the conversation, the turn loop and the
// access secret; the page sees the chat state of each project (`chat_state`), the sign-in status
// (`auth_status`) and the credit readout (`usage_state`), never a token.
import type { EngineClient } from "./client";
import { engine } from "./connection";

export type TurnStatus = "streaming" | "awaiting" | "done" | "error";
export type ApprovalMode = "default" | "autopilot";
export type AuthStatus = "checking" | "unlocked" | "locked" | "offline";

export interface Attachment {
  /** The project-relative library reference. */
  path: string;
  kind: string | null;
  caption: string | null;
}

export interface TranscriptPart {
  kind: string;
  partial?: boolean;
  [key: string]: unknown;
}

export interface Turn {
  id: string;
  userText: string;
  attachments: Attachment[];
  mentions: Mention[];
  parts: TranscriptPart[];
  status: TurnStatus;
  system: boolean;
  /** Whether a timeline checkpoint was taken before the turn. */
  checkpoint: boolean;
  undone: boolean;
}

export interface PendingApproval {
  call_id: string;
  name: string;
  arguments: Record<string, unknown>;
  rationale: string;
  reasoning_summary: string[];
}

export interface SessionState {
  cost_usd: number;
  input_tokens: number;
  context_tokens: number;
  output_tokens: number;
  reasoning_tokens: number;
  approval_mode: ApprovalMode;
  finished: boolean;
  pending: boolean;
  can_undo: boolean;
  can_redo: boolean;
  can_continue?: boolean;
}

export interface ChatState {
  projectId: string | null;
  transcriptId: string | null;
  turns: Turn[];
  session: SessionState | null;
  streaming: boolean;
  pending: PendingApproval[];
  canContinue: boolean;
  closing: boolean;
  error: string | null;
  model: string;
  effort: string;
  mode: ApprovalMode;
  pendingMentions: Mention[];
  loaded: boolean;
}

export type Mention =
  | { kind: "playhead"; frame: number; fps: number; timecode: string }
  | {
      kind: "range";
      startFrame: number;
      endFrame: number;
      durationFrames: number;
      fps: number;
      startTimecode: string;
      endTimecode: string;
      durationTimecode: string;
      semantics: "startInclusiveEndExclusive";
    }
  | { kind: "clip"; clipId: string; trackId?: string; startFrame: number; endFrame: number; source?: string; speed?: number }
  | { kind: "media"; ref: string; name?: string; mediaKind?: string }
  | {
      kind: "gap";
      trackId: string;
      startFrame: number;
      endFrame: number;
      durationFrames: number;
      fps: number;
      startTimecode: string;
      endTimecode: string;
      semantics: "startInclusiveEndExclusive";
    };

export interface AuthState {
  status: AuthStatus;
  apiBase: string;
  defaultApiBase: string;
  overridden: boolean;
}

export interface UsageState {
  metered: boolean;
  used: number;
  limit: number;
  remaining: number;
  over: boolean;
}

export interface AuthResult {
  ok: boolean;
  error?: string;
}

export function chatCall<T = unknown>(
  command: string,
  args: Record<string, unknown>,
  client: EngineClient = engine(),
): Promise<T> {
  return client.invoke<T>(command, args);
}

export function onChatState(handler: (state: ChatState) => void, client: EngineClient = engine()) {
  return client.listen<ChatState>("chat_state", handler);
}
export function onAuthStatus(handler: (state: AuthState) => void, client: EngineClient = engine()) {
  return client.listen<AuthState>("auth_status", handler);
}
export function onUsageState(handler: (state: UsageState) => void, client: EngineClient = engine()) {
  return client.listen<UsageState>("usage_state", handler);
}
