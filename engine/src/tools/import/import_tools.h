// The import family of tools: import_media.
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

void registerImportTools(ClientToolRegistry& registry);

}  // namespace rk::tools
