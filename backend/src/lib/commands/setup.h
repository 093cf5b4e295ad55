// The host's one-time start-up work, called by start-up once the window exists and before any
// command of the page is handled, and the launch-time start of the MCP server.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/commands/data_folder.h"
#include "lib/commands/managed_state.h"
#include "mcp/mcp_app.h"

namespace rk::host::commands {

// Moves a legacy data folder under `dataHome` into place, then creates the MCP server's state and
// registers it in `managed` (an already registered one is kept). Starts nothing; never fails.
void setup_app(ManagedState& managed,
               const std::optional<std::filesystem::path>& dataHome = defaultDataHome());

// The second half of setup_app alone: start-up moves the data folder first of all, before the
// preferences and the asset scopes are read from it, and registers the state once the window
// exists.
void register_mcp_state(ManagedState& managed);

// Starts the MCP server on 127.0.0.1:<port> unless the preference `tavro.mcp.enabled` is
// "false" (an absent preference means on). A failure is logged (target reelkite_lib) and
// never stops the start. Answers whether the server runs afterwards.
bool startMcpOnLaunch(const mcp::McpApp& app, ManagedState& managed,
                      const std::optional<std::string>& mcpEnabledPreference, std::uint16_t port);

}  // namespace rk::host::commands
