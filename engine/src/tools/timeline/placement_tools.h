// The four tools that put clips on the timeline: add_clips (overwrite at given times),
// insert_clips (a ripple insert), add_text_clips and update_text. Every probe and library lookup
// a placement needs runs before the commit, so the mutation lease is never held across ffprobe.
#pragma once
#include <vector>

#include "timeline/structure.h"
#include "tools/host/registry.h"

namespace rk::tools::timeline_tools {

// Resolves add_clips entries to placement specs with every probe and lookup done and nothing
// changed. Refuses with OpError (argument and length rules) or media::SourceProbeError.
Task<std::vector<timeline::MediaSpec>> resolveAddSpecs(const ClientToolContext& ctx,
                                                       const Json& entries, double fps);

void registerPlacementTools(ClientToolRegistry& registry);

}  // namespace rk::tools::timeline_tools
