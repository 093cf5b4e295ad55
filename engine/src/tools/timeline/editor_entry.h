// The editor's own timeline gestures that are not tools: the drag-trim, duplicate, paste,
// apply-transition and canvas change. Same checks and the same operations as the tools, one undo
// entry each, so the model and the user cannot drift apart.
#pragma once
#include "tools/host/context.h"

namespace rk::tools::timeline_tools {

// {trims: [{clip_id, source_in?, source_out?, timeline_in?, timeline_out?}]}, bounded by the real
// source lengths (probed before the lease). Label "trim_clips".
Task<Json> trimClipsTool(Json args, ToolContextPtr ctx);
// {clip_ids}. Label "duplicate_clips".
Task<Json> duplicateClipsTool(Json args, ToolContextPtr ctx);
// {clips (clip records), track_id, at?}. Label "paste_clips".
Task<Json> pasteClipsTool(Json args, ToolContextPtr ctx);
// The set_transition mutation under the label "apply_transition".
Task<Json> applyTransitionTool(Json args, ToolContextPtr ctx);
// The canvas change ({fps, size} or flat sizing keys): rescales every frame quantity when the
// fps changes. Label "set_project_settings".
Task<Json> setCanvasTool(Json args, ToolContextPtr ctx);

}  // namespace rk::tools::timeline_tools
