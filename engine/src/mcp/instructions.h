// The text an MCP client receives from initialize: the in-app assistant's system prompt from the
// cloud service, then how to open a project and what this connection may spend. An agent that
// connects while the service is unreachable still learns how to open a project.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/runtime.h"

namespace rk::bridge {

extern const std::string_view PROJECT_NAVIGATION;
extern const std::string_view COST_POLICY;

// The base (trimmed; skipped when empty), PROJECT_NAVIGATION and COST_POLICY, one blank line apart.
std::string composeInstructions(std::string_view base);

class InstructionText {
 public:
  // Answers the service's {instructions?}; throws on any failure.
  using Fetch = std::function<Task<Json>()>;
  explicit InstructionText(Fetch fetch) : fetch_(std::move(fetch)) {}

  // Never throws. The text is kept only once it was composed around a fetched prompt, so a start
  // while the service was down fetches again next time.
  Task<std::string> get();

 private:
  Fetch fetch_;
  std::optional<std::string> cached_;
};

}  // namespace rk::bridge
