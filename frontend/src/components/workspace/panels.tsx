// The panels the workspace frames, as they stand before their own content arrives: each shows a
// real empty state in the place and size the finished panel takes.
import { useProjects } from "../../store/projects";
import { usePanes } from "../../store/panes";
import { AssistantBody } from "../chat/AssistantBody";
import { Empty } from "../ui/Empty";
import { Pane } from "../ui/Pane";
import { Inspector as ClipInspector } from "../properties/PropertiesPane";
import { ProgramMonitorView } from "../preview/ProgramMonitorView";
import { SourceMonitorView } from "../preview/SourceMonitorView";
import { TimelinePanel } from "../timeline/TimelinePanel";

function canvasOf(active: ReturnType<typeof useProjects.getState>["active"]) {
  const canvas = active?.settings?.canvas;
  if (!canvas || !(canvas.width > 0) || !(canvas.height > 0)) return { width: 1080, height: 1920, fps: 30 };
  return { width: canvas.width, height: canvas.height, fps: canvas.fps > 0 ? canvas.fps : 30 };
}

/** The program monitor: the project's frame on a black stage. */
export function ProgramMonitor() {
  return <ProgramMonitorView />;
}

export function Inspector() {
  return <ClipInspector />;
}

export function TimelineEditor() {
  return <TimelinePanel />;
}

export function SourceMonitor() {
  return <SourceMonitorView />;
}

export function AssistantPanel({ loaded }: { loaded: boolean }) {
  const hide = () => usePanes.getState().setVisible("chat", false);
  return (
    <Pane title="Assistant" onHide={hide} className="assistant-pane">
      <AssistantBody loaded={loaded} />
    </Pane>
  );
}
