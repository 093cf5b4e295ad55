/*
 * Maps effect classes to their text names and back through one table, and builds a map from tool
 * name to class out of the snapshot's tools. The map is built on first use and then shared by
 * reference, so later lookups parse no effect text.
 */
#include "contract/effects.h"

#include <stdexcept>

#include "contract/snapshot.h"

namespace rk::contract {

namespace {
constexpr std::pair<ToolEffect, std::string_view> kNames[] = {
    {ToolEffect::Read, "read"},
    {ToolEffect::ProjectMutation, "project-mutation"},
    {ToolEffect::ProjectJob, "project-job"},
    {ToolEffect::DerivedJob, "derived-job"},
    {ToolEffect::AppOperation, "app-operation"},
    {ToolEffect::Deliverable, "deliverable"},
};
}  // namespace

std::string_view toString(ToolEffect effect) {
  for (const auto& [e, name] : kNames) {
    if (e == effect) return name;
  }
  // Reached only by a value that has no row in the table, such as one cast from an integer; each
  // declared enumerator has one.
  return "read";
}

std::optional<ToolEffect> parseToolEffect(std::string_view text) {
  for (const auto& [e, name] : kNames) {
    if (name == text) return e;
  }
  return std::nullopt;
}

const std::map<std::string, ToolEffect, std::less<>>& toolEffects() {
  // If the initializer throws, the static stays unset, so the next call builds the table again and
  // throws again.
  static const auto table = [] {
    std::map<std::string, ToolEffect, std::less<>> out;
    for (const auto& tool : snapshotTools()) {
      auto effect = parseToolEffect(tool.effect);
      // A typo in the compiled-in table must not silently route a tool through the wrong boundary.
      if (!effect) throw std::logic_error("unknown effect class for tool " + tool.name);
      out.emplace(tool.name, *effect);
    }
    return out;
  }();
  return table;
}

std::optional<ToolEffect> toolEffect(std::string_view name) {
  const auto& table = toolEffects();
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace rk::contract
