// Parameter-name checks at the tool boundary: the live catalog's names when it lists the tool,
// else the build-time snapshot's.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "contract/catalog.h"
#include "lib/json.h"

namespace rk::contract {

// Names the client adds to a tool's arguments itself, which the served schema therefore lacks.
const std::vector<std::string>& clientInjectedParams(std::string_view name);

// The live parameter names, else the snapshot's, else none.
std::vector<std::string> toolParams(const ToolContract& contract, std::string_view name);
// The live required names, else the snapshot's, else none.
std::vector<std::string> requiredParams(const ToolContract& contract, std::string_view name);
// True when the live catalog or the snapshot knows the tool.
bool hasParamSchema(const ToolContract& contract, std::string_view name);
std::vector<std::string> snapshotToolNames();

// The top-level argument keys the tool does not declare, in the arguments' order. Keys beginning
// with "_" are the client's own (added after the model call) and always pass; a tool neither the
// catalog nor the snapshot knows cannot be checked, so everything passes.
std::vector<std::string> unknownParams(const ToolContract& contract, std::string_view name,
                                       const Json& args);

}  // namespace rk::contract
