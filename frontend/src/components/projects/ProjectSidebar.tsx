// The file panel in the library column: its header, the project's files, and the contract
// version at its foot.
import { useParams } from "react-router";
import { useContractStatus } from "../../store/contract";
import { FileTree } from "../library/FileTree";
import { Empty } from "../ui/Empty";

export function ProjectSidebar() {
  const { projectId } = useParams();
  const version = useContractStatus((s) => s.version);
  return (
    <div className="file-panel" aria-label="Files">
      <div className="subpane-header">Files</div>
      <div className="file-panel-body">
        {projectId ? <FileTree projectId={projectId} /> : <Empty>No project open — use File → Open.</Empty>}
      </div>
      <div className="file-panel-footer">contract v{version ?? "?"}</div>
    </div>
  );
}
