// The assistant pane's content: the chat of the project the editor has open. The chat and sign-in
// mirrors are bound for the whole application (AssistantBinding), not by this pane.
import { useEditorStatus } from "../../store/editorStatus";
import { ChatView } from "./ChatView";

export function AssistantBody({ loaded }: { loaded: boolean }) {
  const projectId = useEditorStatus((s) => s.projectId);
  if (!loaded || !projectId) return null;
  return <ChatView projectId={projectId} />;
}
