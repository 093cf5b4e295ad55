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
  /** What error reports name the user by: a digest of the access secret, or null signed out. */
  userId: string | null;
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

/** A change of the live turn: the state without `turns`, the turn count and the last turn. */
export interface ChatUpdate extends Omit<ChatState, "turns"> {
  turnCount: number;
  lastTurn: Turn | null;
}

/** One streamed piece of text for the last turn's partial part of its kind. */
export interface ChatDelta {
  projectId: string;
  turnId: string;
  turnCount: number;
  kind: "text" | "reasoning";
  text: string;
}

export function onChatState(handler: (state: ChatState) => void, client: EngineClient = engine()) {
  return client.listen<ChatState>("chat_state", handler);
}
export function onChatUpdate(handler: (update: ChatUpdate) => void, client: EngineClient = engine()) {
  return client.listen<ChatUpdate>("chat_update", handler);
}
export function onChatDelta(handler: (delta: ChatDelta) => void, client: EngineClient = engine()) {
  return client.listen<ChatDelta>("chat_delta", handler);
}

/**
 * The turns after an update, or null when the page has missed a change (its earlier turns are not
 * the ones the update builds on) and must ask for the whole state again.
 */
export function turnsAfterUpdate(turns: Turn[], update: ChatUpdate): Turn[] | null {
  const { turnCount, lastTurn } = update;
  if (turnCount === 0) return [];
  if (!lastTurn || turns.length < turnCount - 1) return null;
  const kept = turns.slice(0, turnCount - 1);
  const previous = turns[turnCount - 1];
  // The same slot may only be replaced by the same turn, or filled by a new one.
  if (previous && previous.id !== lastTurn.id && turns.length >= turnCount) return null;
  return [...kept, lastTurn];
}

/** The turns after a streamed piece, or null when the page does not hold that turn. */
export function turnsAfterDelta(turns: Turn[], delta: ChatDelta): Turn[] | null {
  const last = turns[turns.length - 1];
  if (!last || turns.length !== delta.turnCount || last.id !== delta.turnId) return null;
  const parts = [...last.parts];
  const tail = parts[parts.length - 1];
  if (tail && tail.partial === true && tail.kind === delta.kind) {
    parts[parts.length - 1] = { ...tail, text: String(tail.text ?? "") + delta.text };
  } else {
    parts.push({ kind: delta.kind, text: delta.text, partial: true });
  }
  return [...turns.slice(0, -1), { ...last, parts }];
}
export function onAuthStatus(handler: (state: AuthState) => void, client: EngineClient = engine()) {
  return client.listen<AuthState>("auth_status", handler);
}
export function onUsageState(handler: (state: UsageState) => void, client: EngineClient = engine()) {
  return client.listen<UsageState>("usage_state", handler);
}
