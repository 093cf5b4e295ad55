// The timeline tool family: reads, tracks, history, placement, structural edits, and clip
// properties. Every handler checks and resolves its arguments, probes what the edit needs before
// the lease, and commits one timeline operation through ctxApplyOp under the tool's own name (one
// undo entry each); no timeline rule lives here.
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

// Every timeline tool except export and manage_exports, which the export area registers.
void registerTimelineTools(ClientToolRegistry& registry);

namespace timeline_tools {
void registerPlacementTools(ClientToolRegistry& registry);
void registerEditTools(ClientToolRegistry& registry);
void registerPropsTools(ClientToolRegistry& registry);
void registerOpsTools(ClientToolRegistry& registry);
}  // namespace timeline_tools

}  // namespace rk::tools
