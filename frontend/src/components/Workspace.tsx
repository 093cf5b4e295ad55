import { useParams } from "react-router";

export function Workspace() {
  const { projectId = "" } = useParams();
  return (
    <main className="workspace" data-project-id={projectId} aria-label="Workspace">
      <h1>{projectId}</h1>
    </main>
  );
}
