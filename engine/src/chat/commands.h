// The assistant's engine commands and events, registered once at start-up:
//
//   chat_load {projectId}                   -> the chat state (loads the stored conversation once)
//   chat_send {projectId, text, attachments?} -> {accepted}; the turn runs in the background
//   chat_approve {projectId, callId?}, chat_deny {projectId, callId?, reason?}, chat_stop,
//   chat_continue                           -> {ok true}
//   chat_undo, chat_redo {projectId}        -> {ok}
//   chat_restore {projectId, turnId}        -> the restored prompt {text, attachments} or null
//   chat_set_controls {projectId, model?, effort?, mode?}
//   chat_mention_add {projectId, mention}, chat_mention_remove {projectId, key},
//   chat_mentions_clear {projectId}
//   chat_feedback {projectId, kind, note?, requestId?} -> {ok}
//   chat_editor_context                     -> the editor context (playhead, range, gap)
//   auth_state, auth_verify                 -> {status, apiBase, defaultApiBase, overridden}
//   auth_login / auth_signup {username, password} -> {ok, error?}
//   auth_set_server {address | null}        -> the auth state (a rejected address fails)
//   usage_refresh                           -> the credit readout
//
// Events: `chat_state` {projectId, ...} at every change of a project's chat; `auth_status` and
// `usage_state` at every change and at attach. The access secret never leaves the engine.
#pragma once
#include "app/engine.h"
#include "projects/assembly.h"

namespace rk::app {
class CloudServices;
}

namespace rk::chat {

// Registers the commands and answers what each open project's document adds for its chat: the
// final transcript write during the close's save, and the end of the chat at dispose.
projects::ChildrenExtension registerAssistant(Engine& engine, app::CloudServices& cloud);

}  // namespace rk::chat
