// The sign-in dialog: log in or sign up against the cloud server, or point the application at
// another server. It stays mounted while closed so its fields survive (the password excepted).
import { useState, type FormEvent } from "react";
import { BRAND } from "../../lib/brand";
import { useAuth } from "../../store/chatAuth";
import { Button } from "../ui/Button";
import "./account.css";

export function SignInDialog() {
  const open = useAuth((s) => s.dialogOpen);
  const apiBase = useAuth((s) => s.apiBase);
  const defaultBase = useAuth((s) => s.defaultApiBase);
  const overridden = useAuth((s) => s.overridden);
  const [mode, setMode] = useState<"login" | "signup">("login");
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [serverOpen, setServerOpen] = useState(false);
  const [server, setServer] = useState<string | null>(null);
  if (!open) return null;
  const serverField = server ?? apiBase;
  const auth = useAuth.getState();
  const close = () => auth.closeSignIn();

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    const user = username.trim();
    if (busy || user === "" || password === "") return;
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      if (mode === "signup") {
        const made = await auth.signup(user, password);
        if (!made.ok) {
          setError(made.error || "Signup failed.");
          return;
        }
        const logged = await auth.login(user, password);
        setPassword("");
        if (logged.ok) {
          auth.markUnlocked();
        } else {
          setNotice("Account created — please log in.");
          setMode("login");
        }
        return;
      }
      const logged = await auth.login(user, password);
      if (logged.ok) {
        setPassword("");
        auth.markUnlocked();
      } else {
        setError(logged.error || "Login failed.");
      }
    } finally {
      setBusy(false);
    }
  };

  const useServer = async () => {
    setError(null);
    setNotice(null);
    const wanted = serverField.trim();
    try {
      await auth.setServer(wanted === defaultBase ? null : wanted);
      const now = useAuth.getState().apiBase;
      setServer(now);
      setNotice(`Now using ${now} — sign in again.`);
    } catch (err) {
      setError(err instanceof Error && err.message ? err.message : "That server address isn't valid.");
    }
  };

  const reset = async () => {
    setError(null);
    setNotice(null);
    try {
      await auth.setServer(null);
    } catch {
      // the default is always valid
    }
    setServer(defaultBase);
    setNotice(`Back to the default server (${defaultBase}).`);
  };

  return (
    <div
      className="overlay-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div className="overlay-card signin-card" role="dialog" aria-modal="true" aria-label="Sign in">
        <button type="button" className="signin-close" aria-label="Close" onClick={close}>
          ✕
        </button>
        <h2 className="signin-heading">Sign in to {BRAND.displayName}</h2>
        <p className="signin-sub">Editing works without signing in — this unlocks the AI.</p>
        <form onSubmit={(e) => void submit(e)} className="signin-form">
          <div className="signin-lead">{mode === "login" ? "Log in to use AI." : `Create your ${BRAND.displayName} account.`}</div>
          <input
            autoFocus
            placeholder="Username"
            spellCheck={false}
            value={username}
            onChange={(e) => setUsername(e.target.value)}
            aria-label="Username"
          />
          <input type="password" placeholder="Password" value={password} onChange={(e) => setPassword(e.target.value)} aria-label="Password" />
          {error ? <div className="signin-error">{error}</div> : null}
          {notice ? <div className="signin-notice">{notice}</div> : null}
          <Button type="submit" variant="primary" disabled={busy || username.trim() === "" || password === ""}>
            {busy ? "…" : mode === "login" ? "Log in" : "Sign up"}
          </Button>
          <button
            type="button"
            className="link-btn"
            onClick={() => {
              setMode(mode === "login" ? "signup" : "login");
              setError(null);
              setNotice(null);
            }}
          >
            {mode === "login" ? "Need an account? Sign up" : "Have an account? Log in"}
          </button>
        </form>
        <div className="signin-server">
          <button type="button" className="server-row" onClick={() => setServerOpen(!serverOpen)}>
            <span>Server</span>
            <span className="muted">{overridden ? apiBase : "default"}</span>
          </button>
          {serverOpen ? (
            <div className="server-body">
              <input
                aria-label="Server address"
                placeholder="https://cloud.example.com"
                value={serverField}
                onChange={(e) => setServer(e.target.value)}
              />
              <div className="server-actions">
                <Button size="sm" onClick={() => void useServer()}>
                  Use this server
                </Button>
                <Button size="sm" variant="ghost" onClick={() => void reset()}>
                  Reset
                </Button>
              </div>
              <div className="muted small">Changing this signs you out — your login belongs to one server.</div>
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}
