// pack_project: the project bundle (<name>.reelkite.zip) saved in the Downloads folder (the
// project folder when there is none).
//   -> {ok true, path, clips, collected, missing [{id, path}], bytes}
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

Task<Json> packProjectTool(Json args, ToolContextPtr ctx);

void registerPackTools(ClientToolRegistry& registry);

}  // namespace rk::tools
