// The chat panel's view of the active project's conversation. The engine holds the state (turns,
// approvals, session totals, controls, staged mentions) and publishes it as `chat_state`; this
// store mirrors the project the panel shows and turns the panel's actions into engine commands.
import { create } from "zustand";
import {
  chatCall,
  onChatDelta,
  onChatState,
  onChatUpdate,
  turnsAfterDelta,
  turnsAfterUpdate,
  type Attachment,
  type ChatState,
  type Mention,
} from "../engine/chat";
import type { EngineClient } from "../engine/client";
import { engine } from "../engine/connection";
import { setCorrelation } from "../observability/errorReporting";

export interface ChatActions {
  load(projectId: string): Promise<void>;
  /** `mentions`: the chips shown with the message; by default the staged ones as the page shows them. */
  send(text: string, attachments?: Attachment[], mentions?: Mention[]): Promise<boolean>;
  approve(callId?: string): Promise<void>;
  deny(reason?: string, callId?: string): Promise<void>;
  stop(): Promise<void>;
  continueRun(): Promise<void>;
  undo(): Promise<void>;
  redo(): Promise<void>;
  restoreTo(turnId: string): Promise<{ text: string; attachments: Attachment[] } | null>;
  setControls(partial: Partial<Pick<ChatState, "model" | "effort" | "mode">>): Promise<void>;
  addMention(m: Mention): Promise<void>;
  removeMention(key: string): Promise<void>;
  sendFeedback(kind: "up" | "down" | "report", opts?: { note?: string; requestId?: string }): Promise<boolean>;
}

export const EMPTY_CHAT: ChatState = {
  projectId: null,
  transcriptId: null,
  turns: [],
  session: null,
  streaming: false,
  pending: [],
  canContinue: false,
  closing: false,
  error: null,
  model: "gpt-5.4-mini",
  effort: "high",
  mode: "default",
  pendingMentions: [],
  loaded: false,
};

let client: EngineClient | null = null;
const cli = () => client ?? engine();

export const useChat = create<ChatState & ChatActions>()((set, get) => {
  const call = <T>(command: string, args: Record<string, unknown> = {}) => {
    const projectId = get().projectId;
    if (!projectId) return Promise.resolve(null as T);
    return chatCall<T>(command, { projectId, ...args }, cli());
  };
  return {
    ...EMPTY_CHAT,
    async load(projectId) {
      if (get().projectId !== projectId) set({ ...EMPTY_CHAT, projectId });
      const state = await chatCall<ChatState>("chat_load", { projectId }, cli());
      if (get().projectId === projectId) set(state);
    },
    async send(text, attachments = [], mentions = get().pendingMentions) {
      // The message carries exactly the chips the user saw: staging crosses to the engine, and a
      // reference staged or taken there meanwhile must neither join nor leave this message.
      const r = await call<{ accepted: boolean } | null>("chat_send", { text, attachments, mentions });
      const accepted = r?.accepted === true;
      // Reports from this turn on name the project, the conversation and the model it runs on.
      if (accepted) setCorrelation({ project_id: get().projectId, transcript_id: get().transcriptId, model_id: get().model });
      return accepted;
    },
    async approve(callId) {
      await call("chat_approve", callId ? { callId } : {});
    },
    async deny(reason, callId) {
      await call("chat_deny", { ...(reason ? { reason } : {}), ...(callId ? { callId } : {}) });
    },
    async stop() {
      await call("chat_stop");
    },
    async continueRun() {
      await call("chat_continue");
    },
    async undo() {
      await call("chat_undo");
    },
    async redo() {
      await call("chat_redo");
    },
    async restoreTo(turnId) {
      return (await call<{ text: string; attachments: Attachment[] } | null>("chat_restore", { turnId })) ?? null;
    },
    async setControls(partial) {
      set(partial);
      await call("chat_set_controls", partial);
    },
    async addMention(mention) {
      await call("chat_mention_add", { mention });
    },
    async removeMention(key) {
      await call("chat_mention_remove", { key });
    },
    async sendFeedback(kind, opts = {}) {
      try {
        const r = await call<{ ok: boolean } | null>("chat_feedback", {
          kind,
          ...(opts.note ? { note: opts.note } : {}),
          ...(opts.requestId ? { requestId: opts.requestId } : {}),
        });
        return r?.ok === true;
      } catch {
        return false;
      }
    },
  };
});

/**
 * Follows the active project's conversation: the whole state on (re)connection and when earlier
 * turns change, otherwise the live turn's changes and its streamed text. A change the page cannot
 * place (it missed one) fetches the whole state again.
 */
export function bindChat(c: EngineClient = engine()): () => void {
  client = c;
  const shown = (projectId: string | null | undefined) => !!projectId && projectId === useChat.getState().projectId;
  const resync = (projectId: string) => {
    void chatCall<ChatState>("chat_state", { projectId }, c)
      .then((state) => {
        if (shown(state.projectId)) useChat.setState(state);
      })
      .catch(() => undefined);
  };
  const offState = onChatState((state) => {
    if (shown(state.projectId)) useChat.setState(state);
  }, c);
  const offUpdate = onChatUpdate((update) => {
    if (!shown(update.projectId)) return;
    const turns = turnsAfterUpdate(useChat.getState().turns, update);
    if (!turns) return resync(update.projectId as string);
    const { turnCount: _count, lastTurn: _last, ...rest } = update;
    useChat.setState({ ...rest, turns });
  }, c);
  const offDelta = onChatDelta((delta) => {
    if (!shown(delta.projectId)) return;
    const turns = turnsAfterDelta(useChat.getState().turns, delta);
    if (!turns) return resync(delta.projectId);
    useChat.setState({ turns });
  }, c);
  return () => {
    offState();
    offUpdate();
    offDelta();
  };
}
