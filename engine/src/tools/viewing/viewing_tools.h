// The inspect family: inspect_media (a library file or a placed clip as stills or an attached
// clip, with its local transcript), inspect_timeline (the composited edit rendered and sampled)
// and inspect_color (colour scopes of a clip or file against an optional reference).
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

void registerViewingTools(ClientToolRegistry& registry);

}  // namespace rk::tools
