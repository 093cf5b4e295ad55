// What the window shows with no project open: start a project from a description, the recent
// projects, and the way to connect an outside agent. Only the project list scrolls.
import { useEffect, useMemo, useState } from "react";
import type { Aspect } from "../engine/projects";
import { BRAND } from "../lib/brand";
import { nameFromDescription, sortRecent, timeAgo } from "../lib/projectNames";
import { useMcpPanel } from "../mcp/panelStore";
import { switchProject } from "../store/closeCoordinator";
import { setFirstPrompt } from "../store/firstPrompt";
import { useProjects } from "../store/projects";
import { AspectSelect } from "./projects/AspectSelect";
import { NewProjectDialog } from "./projects/NewProjectDialog";
import { deleteProject, duplicateProject, renameProject, rowKey } from "./projects/OpenProjectDialog";
import { Icon } from "./ui/Icon";
import { ProjectThumb } from "./projects/ProjectThumb";
import { AppIcon } from "./ui/AppIcon";
import { Button } from "./ui/Button";

const RECENT_COUNT = 5;

export function ProjectPicker() {
  const projects = useProjects((s) => s.projects);
  const [description, setDescription] = useState("");
  const [aspect, setAspect] = useState<Aspect>("9:16");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [showAll, setShowAll] = useState(false);
  const [newOpen, setNewOpen] = useState(false);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    useProjects.getState().refresh().catch((e: unknown) => console.warn("project list:", e));
    const tick = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(tick);
  }, []);

  const recent = useMemo(() => sortRecent(projects), [projects]);
  const shown = showAll ? recent : recent.slice(0, RECENT_COUNT);

  const start = async () => {
    const text = description.trim();
    if (text === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      const created = await useProjects.getState().create(nameFromDescription(text), aspect);
      setFirstPrompt(text);
      await switchProject(created.id);
      // Busy stays set while the window moves to the new project.
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "Could not create the project.");
      setBusy(false);
    }
  };

  return (
    <main className="picker" aria-label="Project picker">
      <div className="picker-column">
        <header className="picker-brand">
          <AppIcon size={52} />
          <div>
            <h1 className="picker-title">{BRAND.displayName}</h1>
            <div className="picker-tagline">{BRAND.tagline}</div>
          </div>
        </header>

        <section className="picker-start" aria-label="Describe what you want to make">
          <label className="picker-start-label" htmlFor="picker-description">
            Describe what you want to make
          </label>
          <textarea
            id="picker-description"
            className="input picker-textarea"
            rows={3}
            placeholder="A 30-second vertical cut of my podcast with captions…"
            value={description}
            onChange={(e) => setDescription(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                void start();
              }
            }}
          />
          <div className="picker-start-row">
            <span className="field-label">Aspect</span>
            <AspectSelect value={aspect} onChange={setAspect} />
            <span className="spacer" />
            <Button onClick={() => setNewOpen(true)}>New project…</Button>
            <Button variant="primary" disabled={busy || description.trim() === ""} onClick={() => void start()}>
              {busy ? "Creating…" : "Start"}
            </Button>
          </div>
          {error !== null && (
            <div className="field-error" role="alert">
              {error}
            </div>
          )}
        </section>

        <section className="picker-projects" aria-labelledby="picker-projects-title">
          <h2 id="picker-projects-title" className="section-title">
            Your projects
          </h2>
          <div className="picker-list">
            {recent.length === 0 ? (
              <div className="picker-empty">No projects yet.</div>
            ) : (
              <ul aria-label="recent projects">
                {shown.map((p) => (
                  <li key={rowKey(p)} className="recent-row">
                    <button type="button" className="recent-open" onClick={() => void switchProject(p.id)}>
                      <ProjectThumb path={p.path} size={40} name={p.name} />
                      <span className="recent-name">{p.name}</span>
                      <span className="recent-when">{timeAgo(p.lastOpenedAt, now)}</span>
                    </button>
                    <span className="row-actions">
                      <button type="button" className="icon-btn" title="Rename" aria-label={`Rename ${p.name}`} onClick={() => void renameProject(p)}>
                        <Icon name="rename" />
                      </button>
                      <button type="button" className="icon-btn" title="Duplicate" aria-label={`Duplicate ${p.name}`} onClick={() => void duplicateProject(p)}>
                        <Icon name="duplicate" />
                      </button>
                      <button type="button" className="icon-btn" title="Delete" aria-label={`Delete ${p.name}`} onClick={() => void deleteProject(p)}>
                        <Icon name="delete" />
                      </button>
                    </span>
                  </li>
                ))}
                {!showAll && recent.length > RECENT_COUNT && (
                  <li>
                    <button type="button" className="show-all" onClick={() => setShowAll(true)}>
                      Show all {recent.length} projects
                    </button>
                  </li>
                )}
              </ul>
            )}
          </div>
        </section>

        <footer className="picker-agent">
          Prefer your own agent?{" "}
          <button type="button" className="link" onClick={() => useMcpPanel.getState().openPanel()}>
            Connect Claude, Cursor or Codex over MCP
          </button>
          .
        </footer>
      </div>
      {newOpen && <NewProjectDialog onClose={() => setNewOpen(false)} onCreated={(id) => void switchProject(id)} />}
    </main>
  );
}
