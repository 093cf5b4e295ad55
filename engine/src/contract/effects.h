// The effect class of every tool: the runtime boundary its execution needs. The tool host routes
// each run by it (a read runs in the caller's turn, a mutation through the project's gate, a job
// inside the project's job scope, ...).
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace rk::contract {

enum class ToolEffect { Read, ProjectMutation, ProjectJob, DerivedJob, AppOperation, Deliverable };

// "read", "project-mutation", "project-job", "derived-job", "app-operation", "deliverable".
std::string_view toString(ToolEffect effect);
std::optional<ToolEffect> parseToolEffect(std::string_view text);

// Every tool name mapped to its class.
const std::map<std::string, ToolEffect, std::less<>>& toolEffects();
// The tool's class, or nothing for a name outside the table.
std::optional<ToolEffect> toolEffect(std::string_view name);

inline bool isJobEffect(ToolEffect e) {
  return e == ToolEffect::ProjectJob || e == ToolEffect::DerivedJob;
}
inline bool isMutationEffect(ToolEffect e) {
  return e == ToolEffect::ProjectMutation;
}

}  // namespace rk::contract
