// The assistant pane: the conversation turn by turn (tool calls folded into one-line summaries),
// every pending approval of the round, and the composer with attachments, editor-context
// mentions, model controls, undo and redo, the MCP chip and the context and credit meter.
import { useEffect, useMemo, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";
import { BRAND } from "../../lib/brand";
import type { AnchorBox } from "../../lib/menuPlacement";
import { onOsDragOver, onOsDrop, webOwnsFileDrops } from "../../lib/osDrop";
import { filesFromItems, mediaOnly } from "../../lib/upload";
import { platform } from "../../platform";
import { useMcpPanel } from "../../mcp/panelStore";
import { useChat } from "../../store/chat";
import { takeFirstPrompt } from "../../store/firstPrompt";
import { useAuth } from "../../store/chatAuth";
import { engine } from "../../engine/connection";
import type { Attachment, Mention, PendingApproval, TranscriptPart, Turn } from "../../engine/chat";
import { AppIcon } from "../ui/AppIcon";
import { Button } from "../ui/Button";
import { MediaFileInput } from "../ui/MediaFileInput";
import { Spinner } from "../ui/Spinner";
import { useMenuPlacement } from "../ui/useMenuPlacement";
import { useOpenMenu } from "../ui/useOpenMenu";
import { ReportProblemDialog } from "../account/ReportProblemDialog";
import { describeApproval } from "./approvalCopy";
import { attachFiles, attachPaths, attachViaDialog } from "./chatAttach";
import { EFFORTS, MODELS, STARTER_PROMPTS, attachmentKindFromName, contextWindow, jobNoteSummary, shortCount } from "./chatCopy";
import { buildMentionOptions, detectAtQuery, mentionKey, mentionLabel, stripAtQuery, type MentionOption, type TimelineLike } from "./mentions";
import { buildRows, rowSummary, type SummaryContext, type ToolCallView } from "./toolSummary";
import { MediaGlyph, Paperclip, Thumb } from "./glyphs";
import "./chat.css";
import { own } from "../../lib/own";

type Feedback = "up" | "down" | "report";

/** Ruler-style track labels: v1, v2 … for video, a1 … for audio, t1 … for text. */
function trackLabeller(timeline: TimelineLike | null): SummaryContext {
  const labels = new Map<string, string>();
  const counts: Record<string, number> = {};
  for (const t of timeline?.tracks ?? []) {
    const kind = (t as { kind?: string }).kind ?? t.id.replace(/[0-9]+$/, "");
    const letter = kind.startsWith("a") ? "a" : kind.startsWith("t") || kind.startsWith("c") ? "t" : "v";
    counts[letter] = (counts[letter] ?? 0) + 1;
    labels.set(t.id, `${letter}${counts[letter]}`);
  }
  return { trackLabel: (id) => labels.get(id) ?? id };
}

export function MessagePart({ part }: { part: TranscriptPart }) {
  const text = typeof part.text === "string" ? part.text : "";
  switch (part.kind) {
    case "reasoning":
      return (
        <details className="chat-reasoning" open={part.partial === true}>
          <summary>{part.partial === true ? "💭 thinking…" : "💭 reasoning"}</summary>
          <div className="chat-text">{text}</div>
        </details>
      );
    case "text":
    case "final":
      return text ? <div className="chat-text">{text}</div> : null;
    case "error":
      return <div className="chat-error-part">⚠ {typeof part.error === "string" && part.error ? part.error : "error"}</div>;
    default:
      return null;
  }
}

export function ToolCalls({ calls, ctx }: { calls: ToolCallView[]; ctx: SummaryContext }) {
  const [open, setOpen] = useState(false);
  const running = calls.some((c) => c.running);
  const failed = calls.find((c) => !c.ok);
  const stopped = !running && !failed && calls.some((c) => c.interrupted);
  return (
    <div className="chat-tools">
      <button type="button" className="chat-tools-line" onClick={() => setOpen(!open)} aria-expanded={open}>
        <span className="chevron">{open ? "▾" : "▸"}</span>
        {running ? (
          <Spinner />
        ) : stopped ? (
          <span className="mark stopped" title="stopped before it finished">⊘</span>
        ) : failed ? (
          <span className="mark failed">✗</span>
        ) : (
          <span className="mark ok">✓</span>
        )}
        <span className="chat-tools-summary">{rowSummary(calls, ctx)}</span>
      </button>
      {!open && failed?.error ? <div className="chat-tools-error">{failed.error}</div> : null}
      {open ? (
        <div className="chat-tools-detail">
          {calls.map((c, i) => (
            <div key={i} className="chat-tool-call">
              <div className="chat-tool-name">
                <code>{c.name}</code> {c.text}
              </div>
              {Object.keys(c.args).length > 0 ? <pre>{JSON.stringify(c.args, null, 2)}</pre> : null}
              {c.error ? <pre className="err">{c.error}</pre> : c.result ? <pre>{JSON.stringify(c.result, null, 2)}</pre> : null}
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}

export function ApprovalBar({ call }: { call: PendingApproval }) {
  const wording = describeApproval(call.name, call.arguments ?? {});
  const line = wording?.subject ?? (call.rationale || null);
  return (
    <div className="approval-bar" role="group" aria-label={`approve ${call.name}`}>
      <div className="approval-what">
        {BRAND.displayName} wants to: <strong>{wording?.action ?? call.name}</strong>
      </div>
      {line ? <div className="approval-subject">“{line}”</div> : null}
      {wording ? <div className="approval-because">{wording.because}</div> : null}
      <div className="approval-actions">
        <Button variant="primary" size="sm" onClick={() => void useChat.getState().approve(call.call_id)}>
          {wording?.approveLabel ?? "Allow"}
        </Button>
        <Button variant="danger" size="sm" onClick={() => void useChat.getState().deny(undefined, call.call_id)}>
          Deny
        </Button>
      </div>
    </div>
  );
}

function ContextMeter({ model, used, cost }: { model: string; used: number; cost: number }) {
  const usage = useAuth((s) => s.usage);
  useEffect(() => {
    void useAuth.getState().refreshUsage();
  }, [cost]);
  const max = contextWindow(model);
  const pct = Math.min(100, Math.round((used / max) * 100));
  const tone = pct > 90 ? "red" : pct > 70 ? "amber" : "accent";
  return (
    <div className="context-meter">
      <div className="meter-bar" title={`${used.toLocaleString()} / ${max.toLocaleString()} context tokens`}>
        <div className={`meter-fill ${tone}`} style={{ width: `${pct}%` }} />
      </div>
      <span className="meter-text" title={`${used.toLocaleString()} / ${max.toLocaleString()} context tokens`}>
        {shortCount(used)}/{shortCount(max)} · {pct}%
      </span>
      {usage?.metered ? (
        <span
          className={usage.over ? "credits over" : "credits"}
          title={`${Math.round(usage.used).toLocaleString()} / ${Math.round(usage.limit).toLocaleString()} credits used this window`}
        >
          {usage.over ? "0" : shortCount(Math.max(0, usage.remaining))} cr left
        </span>
      ) : null}
    </div>
  );
}

function McpChip() {
  const running = useMcpPanel((s) => s.running);
  useEffect(() => {
    void useMcpPanel.getState().refresh();
  }, []);
  return (
    <button
      type="button"
      className="mcp-chip"
      title={running ? "MCP server is running — Claude, Cursor or Codex can edit this project" : "Let Claude, Cursor or Codex edit this project"}
      onClick={() => useMcpPanel.getState().openPanel()}
    >
      <span className={running ? "dot on" : "dot"} />
      Connect your own agent/MCP
    </button>
  );
}

interface MediaItem {
  ref: string;
  name: string;
  kind?: string;
}

function flattenFiles(nodes: unknown, out: MediaItem[] = []): MediaItem[] {
  if (!Array.isArray(nodes)) return out;
  for (const n of nodes as { name?: string; path?: string; type?: string; children?: unknown }[]) {
    if (n.type === "dir") flattenFiles(n.children, out);
    else if (typeof n.path === "string" && typeof n.name === "string" && attachmentKindFromName(n.name)) {
      out.push({ ref: n.path, name: n.name, kind: attachmentKindFromName(n.name) ?? undefined });
    }
  }
  return out;
}

async function readTimeline(projectId: string): Promise<TimelineLike | null> {
  // get_timeline when the project has it, else the stored document itself.
  try {
    const r = await engine().invoke<{ ok?: boolean; timeline?: TimelineLike; tracks?: TimelineLike["tracks"]; canvas?: TimelineLike["canvas"] }>(
      "tool_run",
      { projectId, name: "get_timeline", args: {} },
    );
    if (r?.timeline) return r.timeline;
    if (r?.tracks) return { tracks: r.tracks, ...(r.canvas ? { canvas: r.canvas } : {}) };
  } catch {
    // not registered: read the file
  }
  try {
    const f = await engine().invoke<{ ok?: boolean; content?: string }>("tool_run", {
      projectId,
      name: "read_file",
      args: { path_or_key: "internals/timeline.json" },
    });
    return f?.ok && typeof f.content === "string" ? (JSON.parse(f.content) as TimelineLike) : null;
  } catch {
    return null;
  }
}

interface EditorContext {
  playheadFrame: number | null;
  selectedRange: { startFrame: number; endFrame: number } | null;
  selectedGap: { trackId: string; atFrame: number } | null;
}

async function readEditorContext(): Promise<EditorContext> {
  try {
    return await engine().invoke<EditorContext>("chat_editor_context", {});
  } catch {
    return { playheadFrame: null, selectedRange: null, selectedGap: null };
  }
}

export function TurnView({
  turn,
  streaming,
  ctx,
  feedback,
  onFeedback,
  onReport,
  onRestore,
}: {
  turn: Turn;
  streaming: boolean;
  ctx: SummaryContext;
  feedback: Feedback | undefined;
  onFeedback(kind: "up" | "down"): void;
  onReport(): void;
  onRestore(): void;
}) {
  const live = turn.status === "streaming" || turn.status === "awaiting";
  const rows = useMemo(() => buildRows(turn.parts, ctx, live), [turn.parts, ctx, live]);
  return (
    <div className="chat-turn" data-status={turn.status}>
      {turn.checkpoint ? (
        <div className="checkpoint-row">
          <button
            type="button"
            className="checkpoint-pill"
            title="Undo back to before this message and put it back in the composer"
            disabled={streaming}
            onClick={onRestore}
          >
            ⟲ Restore Checkpoint
          </button>
        </div>
      ) : null}
      {turn.system ? (
        <div className="job-note">{jobNoteSummary(turn.userText)}</div>
      ) : (
        <div className="user-bubble">{turn.userText}</div>
      )}
      {turn.attachments.map((a, i) => (
        <div key={i} className="user-attachment">
          <Paperclip /> {a.caption || a.path}
        </div>
      ))}
      {rows.length > 0 || turn.status === "streaming" ? (
        <div className="assistant-answer">
          <AppIcon size={26} />
          <div className="assistant-rows">
            {rows.map((row, i) =>
              row.type === "tools" ? <ToolCalls key={i} calls={row.calls} ctx={ctx} /> : <MessagePart key={i} part={row.part} />,
            )}
            {turn.status === "streaming" ? (
              <div className="working">
                <Spinner /> working…
              </div>
            ) : null}
          </div>
        </div>
      ) : null}
      {turn.status === "done" ? (
        <div className={feedback ? "turn-feedback given" : "turn-feedback"}>
          <button type="button" title="Good response" disabled={!!feedback} className={feedback === "up" ? "chosen" : ""} onClick={() => onFeedback("up")}>
            <Thumb />
          </button>
          <button
            type="button"
            title="Bad response — sends the transcript + timeline to help us fix it"
            disabled={!!feedback}
            className={feedback === "down" ? "chosen" : ""}
            onClick={() => onFeedback("down")}
          >
            <Thumb down />
          </button>
        </div>
      ) : null}
      {turn.status === "error" ? (
        <button type="button" className="report-link" disabled={feedback === "report"} onClick={onReport}>
          {feedback === "report" ? "Report sent — thanks" : "Report this problem"}
        </button>
      ) : null}
    </div>
  );
}

/** The mention picker's anchor: the composer's top edge, spanning its input row. */
function pickerAnchor(composer: HTMLElement | null, row: HTMLElement | null): AnchorBox | null {
  if (!composer || !row) return null;
  const c = composer.getBoundingClientRect();
  const r = row.getBoundingClientRect();
  return { left: r.left, right: r.right, top: c.top, bottom: c.bottom, rises: true };
}

export function ChatView({ projectId }: { projectId: string }) {
  const chat = useChat();
  const auth = useAuth((s) => s.status);
  const signedIn = auth === "unlocked";
  const [text, setText] = useState("");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [uploading, setUploading] = useState(false);
  const [picker, setPicker] = useState<{ query: string; byTyping: boolean; options: MentionOption[] } | null>(null);
  const [feedback, setFeedback] = useState<Record<string, Feedback>>({});
  const [reporting, setReporting] = useState<string | null>(null);
  const [timeline, setTimeline] = useState<TimelineLike | null>(null);
  const [media, setMedia] = useState<MediaItem[]>([]);
  const [dragOver, setDragOver] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const composer = useRef<HTMLDivElement>(null);
  const inputRow = useRef<HTMLDivElement>(null);
  const atButton = useRef<HTMLButtonElement>(null);
  const pickerBox = useRef<HTMLDivElement>(null);

  useEffect(() => {
    // What the user typed in the picker before the project existed: offered, never sent.
    const first = takeFirstPrompt();
    if (first) setText(first);
  }, []);

  useEffect(() => {
    void chat.load(projectId);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectId]);

  useEffect(() => {
    const loadMedia = () =>
      engine()
        .invoke<{ files: unknown }>("library_list", { projectId })
        .then((r) => setMedia(flattenFiles(r.files)))
        .catch(() => setMedia([]));
    void loadMedia();
    const off = engine().listen<{ projectId: string }>("library_changed", (p) => {
      if (p.projectId === projectId) void loadMedia();
    });
    void readTimeline(projectId).then(setTimeline);
    return off;
  }, [projectId]);

  useEffect(() => {
    // The timeline the summaries name tracks by changes when a turn ends.
    if (!chat.streaming) void readTimeline(projectId).then(setTimeline);
  }, [chat.streaming, projectId]);

  useEffect(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [chat.turns, chat.streaming]);

  const ctx = useMemo(() => trackLabeller(timeline), [timeline]);
  const visible = chat.turns.filter((t) => !t.undone);

  const openPicker = async (query: string, byTyping: boolean) => {
    const [t, ec] = await Promise.all([readTimeline(projectId), readEditorContext()]);
    setTimeline(t);
    const options = buildMentionOptions(
      {
        timeline: t,
        playheadFrame: t && ec.playheadFrame !== null ? ec.playheadFrame : null,
        selectedRange: ec.selectedRange,
        selectedGap: ec.selectedGap,
        media,
      },
      query,
    );
    setPicker({ query, byTyping, options });
  };

  // The picker rises from the composer, as wide as its row, kept inside the window. While it is
  // shown it has the keyboard: the composer and the @ button are its own, Escape or a press
  // elsewhere closes it.
  const pickerShown = picker !== null && picker.options.length > 0;
  useMenuPlacement(pickerBox, pickerShown ? () => pickerAnchor(composer.current, inputRow.current) : null);
  useOpenMenu(pickerShown, () => setPicker(null), [pickerBox, atButton, input]);

  const onText = (value: string) => {
    setText(value);
    const q = detectAtQuery(value);
    if (q !== null) void openPicker(q, true);
    else if (picker?.byTyping) setPicker(null);
  };

  const choose = (option: MentionOption) => {
    void chat.addMention(option.mention);
    if (picker?.byTyping) setText(stripAtQuery(text));
    setPicker(null);
  };

  const send = () => {
    if (!signedIn) {
      useAuth.getState().openSignIn();
      return;
    }
    if (text.trim() === "" || chat.streaming || uploading) return;
    const message = text;
    const staged = attachments;
    const shown = chat.pendingMentions;
    setText("");
    setAttachments([]);
    setPicker(null);
    // A send the engine refused (a wake-up for finished background work began first) gives the
    // words back rather than losing them; the chips stay staged.
    void chat
      .send(message, staged, shown)
      .catch(() => false)
      .then((accepted) => {
        if (accepted) return;
        setText((now) => (now === "" ? message : now));
        setAttachments((now) => (now.length === 0 ? staged : now));
      });
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      send();
    }
  };

  const attachWith = async (run: () => Promise<Attachment[]>) => {
    setUploading(true);
    try {
      const added = await run();
      if (added.length > 0) setAttachments((a) => [...a, ...added]);
    } finally {
      setUploading(false);
    }
  };

  const onAttachButton = () => {
    if (platform.inWindow) void attachWith(() => attachViaDialog(projectId));
    else fileInput.current?.click();
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = filesFromItems(e.clipboardData.items);
    // A paste without media stays an ordinary paste.
    if (files.length === 0) return;
    e.preventDefault();
    void attachWith(() => attachFiles(projectId, files));
  };

  // Files dropped on the chat from another program (the window hands over their paths).
  useEffect(() => {
    if (!projectId) return;
    const offDrop = onOsDrop("chat", (drop) => {
      setDragOver(false);
      void attachWith(() => attachPaths(projectId, drop.paths));
    });
    const offOver = onOsDragOver((over) => setDragOver(over?.target === "chat"));
    return () => {
      offDrop();
      offOver();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectId]);

  // In a browser the page receives the drag itself.
  const webDrop = webOwnsFileDrops()
    ? {
        onDragOver: (e: DragEvent<HTMLDivElement>) => {
          if (!e.dataTransfer.types.includes("Files")) return;
          e.preventDefault();
          setDragOver(true);
        },
        onDragLeave: () => setDragOver(false),
        onDrop: (e: DragEvent<HTMLDivElement>) => {
          if (!e.dataTransfer.types.includes("Files")) return;
          e.preventDefault();
          setDragOver(false);
          const files = mediaOnly(Array.from(e.dataTransfer.files));
          void attachWith(() => attachFiles(projectId, files));
        },
      }
    : {};

  const giveFeedback = async (turnId: string, kind: "up" | "down") => {
    setFeedback((f) => ({ ...f, [turnId]: kind }));
    const ok = await chat.sendFeedback(kind, { requestId: turnId });
    if (!ok) {
      setFeedback((f) => {
        const next = { ...f };
        delete next[turnId];
        return next;
      });
    }
  };

  const restore = async (turnId: string) => {
    const prompt = await chat.restoreTo(turnId);
    if (prompt) {
      setText(prompt.text);
      setAttachments(prompt.attachments);
      input.current?.focus();
    }
  };

  const disabledInput = !signedIn;
  return (
    <div className="chat-view">
      <div className="chat-scroll" ref={scroller}>
        {visible.length === 0 ? (
          <div className="chat-starters">
            <div className="starters-title">Ask anything, or start with:</div>
            {STARTER_PROMPTS.map((p) => (
              <button
                key={p.label}
                type="button"
                className="starter"
                title={p.text}
                disabled={!signedIn}
                onClick={() => {
                  setText(p.text);
                  input.current?.focus();
                }}
              >
                › {p.label}
              </button>
            ))}
          </div>
        ) : (
          visible.map((t) => (
            <TurnView
              key={t.id}
              turn={t}
              streaming={chat.streaming}
              ctx={ctx}
              feedback={own(feedback, t.id)}
              onFeedback={(k) => void giveFeedback(t.id, k)}
              onReport={() => setReporting(t.id)}
              onRestore={() => void restore(t.id)}
            />
          ))
        )}
        {chat.canContinue ? (
          <div className="continue-box">
            <span>{BRAND.displayName} has been running for a long time — continue to iterate?</span>
            <Button variant="primary" size="sm" onClick={() => void chat.continueRun()}>
              ▶ Continue
            </Button>
          </div>
        ) : null}
      </div>
      {chat.pending.map((p) => (
        <ApprovalBar key={p.call_id} call={p} />
      ))}
      {chat.error ? <div className="chat-error-strip">{chat.error}</div> : null}
      <div ref={composer} className={dragOver ? "composer drag-over" : "composer"} data-tavro-drop="chat" {...webDrop}>
        {attachments.length > 0 ? (
          <div className="chips">
            {attachments.map((a, i) => (
              <span key={i} className="chip">
                <MediaGlyph kind={a.kind} />
                <span className="chip-text">{a.caption || a.path}</span>
                <button type="button" aria-label="remove attachment" onClick={() => setAttachments(attachments.filter((_, j) => j !== i))}>
                  ×
                </button>
              </span>
            ))}
          </div>
        ) : null}
        {chat.pendingMentions.length > 0 ? (
          <div className="chips">
            {chat.pendingMentions.map((m: Mention) => (
              <span key={mentionKey(m)} className="chip mention">
                <span className="chip-text">@{mentionLabel(m)}</span>
                <button type="button" aria-label="remove mention" onClick={() => void chat.removeMention(mentionKey(m))}>
                  ×
                </button>
              </span>
            ))}
          </div>
        ) : null}
        {picker && pickerShown ? (
          <div ref={pickerBox} className="mention-picker" role="listbox" aria-label="mentions">
            {picker.options.map((o) => (
              <div
                key={o.key}
                role="option"
                aria-selected={false}
                className="mention-option"
                onMouseDown={(e) => {
                  e.preventDefault();
                  choose(o);
                }}
              >
                <span className="mention-group">{o.group}</span>
                <span>{o.label}</span>
              </div>
            ))}
          </div>
        ) : null}
        {!signedIn ? (
          auth === "offline" ? (
            <div className="signin-note">
              Can't reach the server — editing works offline; reconnect to use AI.{" "}
              <Button size="sm" onClick={() => void useAuth.getState().verify()}>
                Retry
              </Button>
            </div>
          ) : (
            <div className="signin-note">
              <span>
                Sign in to use AI, or connect your own agent via{" "}
                <a href="#" onClick={(e) => { e.preventDefault(); useMcpPanel.getState().openPanel(); }}>
                  MCP
                </a>
                . Editing works without it.
              </span>
              <Button variant="primary" size="sm" onClick={() => useAuth.getState().openSignIn()}>
                Sign in
              </Button>
            </div>
          )
        ) : null}
        <div ref={inputRow} className="input-row">
          <button
            type="button"
            className="icon-btn"
            title="Attach images, video, or audio"
            disabled={chat.streaming || uploading || !signedIn}
            onClick={onAttachButton}
          >
            {uploading ? "…" : <Paperclip />}
          </button>
          <MediaFileInput
            inputRef={fileInput}
            onFiles={(files) => void attachWith(() => attachFiles(projectId, files))}
          />
          <button
            ref={atButton}
            type="button"
            className="icon-btn"
            title="Add editor context — playhead, range, clip, gap, or media"
            disabled={chat.streaming || !signedIn}
            onClick={() => (picker && !picker.byTyping ? setPicker(null) : void openPicker("", false))}
          >
            @
          </button>
          <textarea
            ref={input}
            className={chat.streaming ? "composer-input glowing" : "composer-input"}
            placeholder="Message the editor…"
            rows={1}
            value={text}
            disabled={disabledInput}
            onChange={(e) => onText(e.target.value)}
            onKeyDown={onKey}
            onPaste={onPaste}
            aria-label="Message"
          />
          {chat.streaming ? (
            <Button variant="danger" onClick={() => void chat.stop()}>
              ⏹ Stop
            </Button>
          ) : (
            <Button variant="primary" disabled={uploading || text.trim() === "" || !signedIn} onClick={send}>
              Send
            </Button>
          )}
        </div>
        <div className="controls-row">
          <select aria-label="model" value={chat.model} onChange={(e) => void chat.setControls({ model: e.target.value })}>
            {MODELS.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
          <select aria-label="effort" value={chat.effort} onChange={(e) => void chat.setControls({ effort: e.target.value })}>
            {EFFORTS.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
          <select
            aria-label="mode"
            title="Default permissions asks before anything paid, downloaded or deleted. Autopilot runs them."
            value={chat.mode}
            onChange={(e) => void chat.setControls({ mode: e.target.value as "default" | "autopilot" })}
          >
            <option value="default">Default permissions</option>
            <option value="autopilot">Autopilot</option>
          </select>
          <button type="button" className="icon-btn" title="Undo" disabled={!chat.session?.can_undo || chat.streaming} onClick={() => void chat.undo()}>
            ↶
          </button>
          <button type="button" className="icon-btn" title="Redo" disabled={!chat.session?.can_redo || chat.streaming} onClick={() => void chat.redo()}>
            ↷
          </button>
          <McpChip />
          <span className="spacer" />
          <ContextMeter model={chat.model} used={chat.session?.context_tokens ?? 0} cost={chat.session?.cost_usd ?? 0} />
        </div>
      </div>
      <ReportProblemDialog
        open={reporting !== null}
        onCancel={() => setReporting(null)}
        onSubmit={async (note) => {
          const id = reporting;
          const ok = await chat.sendFeedback("report", { note, ...(id ? { requestId: id } : {}) });
          if (ok && id) {
            setFeedback((f) => ({ ...f, [id]: "report" }));
            setReporting(null);
          }
          return ok;
        }}
      />
    </div>
  );
}
