// The program's tool registry: the 17 families registered in their fixed order. A family whose
// handlers have not landed yet registers nothing, so has() stays truthful.
//
// Adding a family: write `void registerXTools(ClientToolRegistry&)` in its own module, call it at
// its place in createToolRegistry (index.cpp) and link its library into rk_tools_index.
#pragma once
#include <memory>

#include "tools/host/registry.h"

namespace rk::tools {

std::shared_ptr<ClientToolRegistry> createToolRegistry(const contract::ToolContract& contract);

}  // namespace rk::tools
