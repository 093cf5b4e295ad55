// The area below the menu bar. On "/" it is the project picker; on "/p/:projectId" it is the
// workspace: the library column, the centre (monitor and inspector above the timeline) and the
// assistant. The engine opens and closes the routed project; the panes appear once it reports the
// project loaded, and nothing of another project is shown meanwhile.
import { useParams } from "react-router";
import { Panel } from "react-resizable-panels";
import { useEditor } from "../store/editor";
import { useEditorStatus } from "../store/editorStatus";
import { usePanes } from "../store/panes";
import { usePrefs } from "../store/prefs";
import { MediaImportCommands } from "./library/MediaImportCommands";
import { ProjectPicker } from "./ProjectPicker";
import { ProjectSidebar } from "./projects/ProjectSidebar";
import { Empty } from "./ui/Empty";
import { Pane } from "./ui/Pane";
import { Spinner } from "./ui/Spinner";
import { AssistantPanel, Inspector, ProgramMonitor, SourceMonitor, TimelineEditor } from "./workspace/panels";
import { ResizeHandle, SplitGroup } from "./workspace/SplitGroup";

export function Shell() {
  const { projectId } = useParams();
  if (!projectId) return <ProjectPicker />;
  return <Workspace projectId={projectId} />;
}

export function LeftColumn() {
  return (
    <Pane
      title="Library"
      onHide={() => usePanes.getState().setVisible("library", false)}
      className="library-pane"
      bodyClassName="library-body"
    >
      <SplitGroup id="tavro-left-v2" orientation="vertical" panelIds={["source", "files"]}>
        <Panel id="source" defaultSize="50" minSize="15">
          <SourceMonitor />
        </Panel>
        <ResizeHandle />
        <Panel id="files" defaultSize="50" minSize="20">
          <ProjectSidebar />
        </Panel>
      </SplitGroup>
    </Pane>
  );
}

function Stage() {
  const inspector = usePanes((s) => s.visible.inspector);
  return (
    <SplitGroup id="tavro-stage-v2" orientation="vertical" panelIds={["stage-top", "timeline"]}>
      <Panel id="stage-top" defaultSize="58" minSize="22">
        <SplitGroup
          id="tavro-stage-top"
          orientation="horizontal"
          panelIds={inspector ? ["monitor", "inspector"] : ["monitor"]}
        >
          <Panel id="monitor" defaultSize={inspector ? "72" : "100"} minSize="40">
            <ProgramMonitor />
          </Panel>
          {inspector && (
            <>
              <ResizeHandle />
              <Panel id="inspector" defaultSize="28" minSize="16" maxSize="46">
                <Inspector />
              </Panel>
            </>
          )}
        </SplitGroup>
      </Panel>
      <ResizeHandle />
      <Panel id="timeline" defaultSize="42" minSize="14">
        <TimelineEditor />
      </Panel>
    </SplitGroup>
  );
}

function Workspace({ projectId }: { projectId: string }) {
  const status = useEditorStatus();
  const prefsLoaded = usePrefs((s) => s.loaded);
  const { library, chat } = usePanes((s) => s.visible);
  const mine = status.projectId === projectId;
  const error = mine ? status.error : null;
  const loaded = mine && status.loaded && error === null && prefsLoaded;
  // The workspace is ready for gestures once this project's timeline is in the page: until then a
  // key such as End has no timeline to act on.
  const timelineIn = useEditor((s) => s.projectId === projectId && s.timeline !== null);

  const panelIds = [...(library ? ["library"] : []), "centre", ...(chat ? ["assistant"] : [])];
  const centreSize = 100 - (library ? 20 : 0) - (chat ? 20 : 0);

  let centre;
  if (!loaded)
    centre = (
      <Empty className="centre-message">
        <Spinner label="opening" /> Opening project…
      </Empty>
    );
  else centre = <Stage />;

  // A project that could not be opened shows why and nothing else: no pane of it (nor of the
  // project before it) may look live or touch its files.
  if (error !== null) {
    return (
      <main className="workspace" data-project-id={projectId} data-loaded={false} aria-label="Workspace">
        <Empty className="centre-message">{error}</Empty>
      </main>
    );
  }

  // Remembered sizes are read when a split mounts: wait for them.
  if (!prefsLoaded) {
    return (
      <main className="workspace" data-project-id={projectId} data-loaded={false} aria-label="Workspace">
        <Empty className="centre-message">Opening project…</Empty>
      </main>
    );
  }

  return (
    <main className="workspace" data-project-id={projectId} data-loaded={loaded && timelineIn} aria-label="Workspace">
      {loaded && <MediaImportCommands projectId={projectId} />}
      <SplitGroup id="tavro-layout-v3" orientation="horizontal" panelIds={panelIds} className="workspace-split">
        {library && (
          <>
            <Panel id="library" defaultSize="20" minSize="12" maxSize="42">
              <LeftColumn />
            </Panel>
            <ResizeHandle />
          </>
        )}
        <Panel id="centre" defaultSize={String(centreSize)} minSize="30">
          <div className="centre">{centre}</div>
        </Panel>
        {chat && (
          <>
            <ResizeHandle />
            <Panel id="assistant" defaultSize="20" minSize="14">
              <AssistantPanel loaded={loaded} />
            </Panel>
          </>
        )}
      </SplitGroup>
    </main>
  );
}
