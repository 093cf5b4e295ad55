/*
 * Answers which parameter names a tool takes and requires, and which argument keys it does not
 * declare. Each answer comes from the live catalog first and from the snapshot only when the
 * catalog gives none.
 */
#include "contract/params.h"

#include <algorithm>

#include "contract/snapshot.h"

namespace rk::contract {

const std::vector<std::string>& clientInjectedParams(std::string_view) {
  static const std::vector<std::string> none;
  return none;
}

std::vector<std::string> toolParams(const ToolContract& contract, std::string_view name) {
  // What is tested is whether the catalog gave a list, not its length: a listed tool with no
  // parameters yields an empty list instead of the snapshot's names.
  if (auto live = contract.liveParamNames(name)) return *live;
  if (const auto* snap = snapshotTool(name)) return snap->params;
  return {};
}

std::vector<std::string> requiredParams(const ToolContract& contract, std::string_view name) {
  if (auto live = contract.liveRequiredParams(name)) return *live;
  if (const auto* snap = snapshotTool(name)) return snap->required;
  return {};
}

bool hasParamSchema(const ToolContract& contract, std::string_view name) {
  return contract.toolByName(name) != nullptr || snapshotTool(name) != nullptr;
}

std::vector<std::string> snapshotToolNames() {
  std::vector<std::string> names;
  for (const auto& tool : snapshotTools()) names.push_back(tool.name);
  return names;
}

std::vector<std::string> unknownParams(const ToolContract& contract, std::string_view name,
                                       const Json& args) {
  std::vector<std::string> allowed;
  if (auto live = contract.liveParamNames(name)) {
    allowed = std::move(*live);
  } else if (const auto* snap = snapshotTool(name)) {
    allowed = snap->params;
  } else {
    return {};
  }
  const auto& injected = clientInjectedParams(name);
  allowed.insert(allowed.end(), injected.begin(), injected.end());

  std::vector<std::string> unknown;
  if (!args.is_object()) return unknown;
  for (const auto& [key, _] : args.items()) {
    // The empty check guards key[0]. An empty key is therefore not taken for a client key and goes
    // on to the name lookup like other names.
    if (!key.empty() && key[0] == '_') continue;
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) unknown.push_back(key);
  }
  return unknown;
}

}  // namespace rk::contract
