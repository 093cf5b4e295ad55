// mcp_bridge_start {} -> null: starts the engine's MCP bridge (idempotent). Switching the MCP
// server on after a launch with it off calls this before mcp_start, so the bridge listens before
// the socket accepts anyone (a client that came first would wait in vain for its tool list).
#pragma once
#include <memory>

#include "app/engine.h"
#include "mcp/bridge.h"

namespace rk::host::commands {

inline void registerMcpBridgeCommand(Engine& engine, std::shared_ptr<bridge::McpBridge> bridge) {
  engine.addCommand("mcp_bridge_start", [bridge](ipc::Call) -> Task<Json> {
    if (bridge) bridge->start();
    co_return Json(nullptr);
  });
}

}  // namespace rk::host::commands
