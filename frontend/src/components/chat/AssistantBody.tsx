// The assistant pane's content: binds the chat and sign-in mirrors and shows the chat of the
// project the editor has open.
import { useEffect } from "react";
import { bindChat } from "../../store/chat";
import { useEditorStatus } from "../../store/editorStatus";
import { useAuthBinding } from "../account/AuthBinding";
import { ChatView } from "./ChatView";

export function AssistantBody({ loaded }: { loaded: boolean }) {
  const projectId = useEditorStatus((s) => s.projectId);
  useAuthBinding();
  useEffect(() => bindChat(), []);
  if (!loaded || !projectId) return null;
  return <ChatView projectId={projectId} />;
}
