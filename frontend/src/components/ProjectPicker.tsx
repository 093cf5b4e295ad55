export function ProjectPicker() {
  return (
    <main className="project-picker" aria-labelledby="project-picker-title">
      <h1 id="project-picker-title">Projects</h1>
    </main>
  );
}
