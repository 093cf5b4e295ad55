// The library family of tools: library_op.
#pragma once
#include "tools/host/registry.h"

namespace rk::tools {

void registerLibraryTools(ClientToolRegistry& registry);

}  // namespace rk::tools
