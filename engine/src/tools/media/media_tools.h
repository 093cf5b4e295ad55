// The media family of tools: probe_media (the probe record of a library item).
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

void registerMediaTools(ClientToolRegistry& registry);

}  // namespace rk::tools
