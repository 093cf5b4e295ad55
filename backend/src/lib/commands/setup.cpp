#include "lib/commands/setup.h"

#include <exception>

#include "lib/commands/host_log.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_state.h"

namespace rk::host::commands {

void setup_app(ManagedState& managed, const std::optional<std::filesystem::path>& dataHome) {
  migrate_data_folder(dataHome);
  register_mcp_state(managed);
}

void register_mcp_state(ManagedState& managed) {
  // A second registration keeps the first state; that report needs no action.
  managed.manage(std::make_shared<mcp::McpState>());
}

bool startMcpOnLaunch(const mcp::McpApp& app, ManagedState& managed,
                      const std::optional<std::string>& mcpEnabledPreference, std::uint16_t port) {
  auto state = managed.get<mcp::McpState>();
  if (!state) {
    log::error(log::TARGET, "could not start the MCP server: its state is not registered");
    return false;
  }
  // The program's port (--mcp-port moves it off the default) is where the status starts, so the
  // page's later starts, which ask for the status's port, never fall back to the default one.
  state->port->store(port);
  if (mcpEnabledPreference && *mcpEnabledPreference == "false") return false;
  try {
    mcp::mcp_start(app, *state, port);
    return true;
  } catch (const std::exception& e) {
    log::error(log::TARGET, "could not start the MCP server: {}", {e.what()});
    return false;
  }
}

}  // namespace rk::host::commands
