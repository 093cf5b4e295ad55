#include "mcp/mcp_state.h"

namespace rk::mcp {

McpState::McpState()
    : pending(std::make_shared<Guarded<std::map<std::uint64_t, ReplySender>>>()),
      cancel_keys(std::make_shared<Guarded<std::map<std::string, std::uint64_t>>>()),
      sessions(std::make_shared<Guarded<std::set<std::string>>>()),
      counter(std::make_shared<std::atomic<std::uint64_t>>(1)),
      running(std::make_shared<std::atomic<bool>>(false)),
      port(std::make_shared<std::atomic<std::uint64_t>>(DEFAULT_PORT)),
      instructions(std::make_shared<Guarded<std::optional<std::string>>>()),
      listener(std::make_shared<Guarded<std::optional<UniqueFd>>>()),
      run(std::make_shared<std::atomic<std::uint64_t>>(0)),
      connections(std::make_shared<ConnectionSet>()) {}

McpState McpState::acceptThreadCopy() const {
  McpState copy = *this;
  copy.listener = std::make_shared<Guarded<std::optional<UniqueFd>>>();
  return copy;
}

Json mcpStatusJson(std::uint64_t port, bool running) {
  Json status = Json::object();
  status["port"] = port;
  status["running"] = running;
  return status;
}

}  // namespace rk::mcp
