// The assistant's page side for the whole application, whichever panes are shown: the sign-in
// mirror (verified in the background, re-checked when the network returns) with its dialog, and
// the chat of the project the editor has open. "Add to chat" from the timeline or the library and
// the engine's job wake-ups therefore work with the Assistant pane hidden.
import { useEffect } from "react";
import { bindChat, useChat } from "../../store/chat";
import { useEditorStatus } from "../../store/editorStatus";
import { useAuthBinding } from "./AuthBinding";
import { SignInDialog } from "./SignInDialog";

export function AssistantBinding() {
  useAuthBinding();
  useEffect(() => bindChat(), []);
  const projectId = useEditorStatus((s) => (s.loaded ? s.projectId : null));
  useEffect(() => {
    if (projectId) void useChat.getState().load(projectId).catch(() => undefined);
  }, [projectId]);
  return <SignInDialog />;
}
