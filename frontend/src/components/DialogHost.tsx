// Shows the in-page questions (confirmations, a line of text, messages) one at a time.
import { useState, type FormEvent } from "react";
import { settleDialog, useDialogs, type DialogRequest } from "../store/dialogs";
import { Button } from "./ui/Button";
import { DialogActions, Overlay } from "./ui/Overlay";

export function DialogHost() {
  const request = useDialogs((s) => s.queue[0]);
  if (!request) return null;
  return <DialogView key={request.id} request={request} />;
}

function DialogView({ request }: { request: DialogRequest }) {
  switch (request.kind) {
    case "confirm":
      return <ConfirmDialog request={request} />;
    case "text":
      return <TextDialog request={request} />;
    case "message":
      return <MessageDialog request={request} />;
  }
}

function ConfirmDialog({ request }: { request: Extract<DialogRequest, { kind: "confirm" }> }) {
  const answer = (yes: boolean) => {
    settleDialog(request.id);
    request.resolve(yes);
  };
  return (
    <Overlay title={request.title} onClose={() => answer(false)} label={request.title} className="confirm-dialog">
      <p className="dialog-message">{request.message}</p>
      <DialogActions>
        <Button onClick={() => answer(false)}>No</Button>
        <Button variant={request.danger ? "danger" : "primary"} autoFocus onClick={() => answer(true)}>
          {request.confirmLabel}
        </Button>
      </DialogActions>
    </Overlay>
  );
}

function TextDialog({ request }: { request: Extract<DialogRequest, { kind: "text" }> }) {
  const [value, setValue] = useState(request.initial);
  const [problem, setProblem] = useState<string | null>(null);
  const answer = (text: string | null) => {
    settleDialog(request.id);
    request.resolve(text);
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const why = request.validate ? request.validate(value) : value.trim() === "" ? "Enter a value." : null;
    if (why !== null) {
      setProblem(why);
      return;
    }
    answer(value);
  };
  return (
    <Overlay title={request.title} onClose={() => answer(null)} width={440}>
      <form onSubmit={submit} className="form">
        <label className="field">
          <span className="field-label">{request.label}</span>
          <input
            className="input"
            value={value}
            placeholder={request.placeholder}
            autoFocus
            spellCheck={false}
            onChange={(e) => {
              setValue(e.target.value);
              setProblem(null);
            }}
            onFocus={(e) => e.currentTarget.select()}
          />
        </label>
        {problem !== null && (
          <div className="field-error" role="alert">
            {problem}
          </div>
        )}
        <DialogActions>
          <Button onClick={() => answer(null)}>Cancel</Button>
          <Button variant="primary" type="submit">
            {request.confirmLabel}
          </Button>
        </DialogActions>
      </form>
    </Overlay>
  );
}

function MessageDialog({ request }: { request: Extract<DialogRequest, { kind: "message" }> }) {
  const close = () => {
    settleDialog(request.id);
    request.resolve();
  };
  return (
    <Overlay title={request.title} onClose={close}>
      <p className="dialog-message">{request.message}</p>
      <DialogActions>
        <Button variant="primary" autoFocus onClick={close}>
          OK
        </Button>
      </DialogActions>
    </Overlay>
  );
}
