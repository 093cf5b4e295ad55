// The problem report: the user's own words before the transcript and timeline are sent. A failed
// send keeps the note for another try.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "../ui/Button";
import "./account.css";

const MAX_NOTE = 2000;

export interface ReportProblemDialogProps {
  open: boolean;
  onCancel(): void;
  /** True when the report was stored. */
  onSubmit(note: string): Promise<boolean>;
}

export function ReportProblemDialog({ open, onCancel, onSubmit }: ReportProblemDialogProps) {
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (!open) return;
    setNote("");
    setBusy(false);
    setFailed(false);
    setTimeout(() => area.current?.focus(), 0);
  }, [open]);

  if (!open) return null;
  const send = async () => {
    const trimmed = note.trim();
    if (!trimmed || busy) return;
    setBusy(true);
    setFailed(false);
    const ok = await onSubmit(trimmed);
    setBusy(false);
    if (!ok) setFailed(true);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" && !busy) {
      e.stopPropagation();
      onCancel();
    }
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void send();
    }
  };
  return (
    <div className="overlay-backdrop" onKeyDown={onKey}>
      <div className="overlay-card report-card" role="dialog" aria-modal="true" aria-label="Report a problem">
        <h2 className="signin-heading">Report a problem</h2>
        <p className="signin-sub">
          Tell us what went wrong. We'll include this chat's transcript and your timeline (no media files) so we can reproduce it.
        </p>
        <textarea
          ref={area}
          rows={5}
          maxLength={MAX_NOTE}
          aria-label="What went wrong?"
          placeholder="What did you expect, and what happened instead?"
          value={note}
          disabled={busy}
          onChange={(e) => setNote(e.target.value.slice(0, MAX_NOTE))}
        />
        {failed ? <div className="signin-error">Couldn't reach the server. Your note is still here — try again.</div> : null}
        <div className="dialog-actions">
          <Button disabled={busy} onClick={onCancel}>
            Cancel
          </Button>
          <Button
            variant="primary"
            disabled={busy || note.trim() === ""}
            title={note.trim() === "" ? "Describe the problem first" : undefined}
            onClick={() => void send()}
          >
            {busy ? "Sending…" : "Send report"}
          </Button>
        </div>
      </div>
    </div>
  );
}
