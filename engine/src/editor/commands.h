// The manual editor's engine commands. The UI's timeline panel and inspector mirror the routed
// project's timeline and change it only through these, one command per gesture, so each gesture
// is one undo entry in the same history the tools and MCP clients write to.
//
//   editor_timeline {projectId}                   -> {projectId, revision, timeline}
//   editor_edit {projectId, action, args, label?} -> the receipt {ok, ...} or {ok false, error}
//   editor_undo {projectId}, editor_redo {projectId} -> the receipt
//   editor_clip_thumbnail {projectId, source}     -> {url} of the media's still, or {url: null}
//   editor_clip_source_frames {projectId, clipId} -> {frames} the source's length, null unknown
//   event editor_timeline {projectId, revision, base, delta, dirty}
//                      or {projectId, revision, timeline, dirty}
//
// The event is sent for every change of any project's timeline, whoever made it (these commands,
// a tool, an MCP client, undo, a restore); a command's own change is sent before its reply. The
// revision counts changes per project since start-up, so a mirror can drop a stale load. Once a
// project's timeline has been published, an event carries only what changed since revision
// `base` (editor/timeline_delta.h); a mirror that does not hold `base` loads the whole timeline
// again with editor_timeline, which always answers the latest published state.
// The actions and their arguments are listed in editor/actions.h.
#pragma once
#include <memory>

#include "app/engine.h"
#include "lib/fs_like.h"

namespace rk::editor {

// Registers the commands and subscribes to the change bus for the engine's lifetime.
void registerEditorCommands(Engine& engine, std::shared_ptr<FsLike> fs);

}  // namespace rk::editor
