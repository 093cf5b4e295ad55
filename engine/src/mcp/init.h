// The start-up hook of the engine's MCP half. The host starts its loopback server right after
// this returns, so the bridge already listens when the first client connects (a client that came
// first would otherwise wait in vain for its tool list).
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/engine.h"
#include "mcp/bridge.h"
#include "projects/commands.h"

namespace rk::app {
class CloudServices;
}

namespace rk::bridge {

struct McpBridgeParts {
  // The projects store and the application route.
  std::shared_ptr<projects::ProjectsArea> projects;
  contract::ToolContract* contract = nullptr;
  InstructionText::Fetch fetchInstructions;
  // The program's per-project tool hosts (openToolHost) when empty.
  OpenToolHost openToolHost;
  // How long opening a project waits for its document.
  std::chrono::milliseconds documentWait{15'000};
};

// The program's parts: its projects area, the live contract and the service client of the cloud
// services, and the shared tool hosts.
McpBridgeParts programParts(std::shared_ptr<projects::ProjectsArea> projects,
                            app::CloudServices& cloud);

// Builds the bridge on the engine (its editor thread, events, commands and route, and the
// projects' document lookup) without building any tool runtime.
std::shared_ptr<McpBridge> makeMcpBridge(Engine& engine, McpBridgeParts parts);

// Starts the bridge unless the preference `tavro.mcp.enabled` is "false" (anything else, or no
// preference, means on). Answers the bridge either way, so switching MCP on later can start it
// before the server.
std::shared_ptr<McpBridge> initMcp(Engine& engine, McpBridgeParts parts,
                                   const std::optional<std::string>& mcpEnabledPreference);

}  // namespace rk::bridge
