#include "mcp/init.h"

#include "project/open_documents.h"

namespace rk::bridge {

std::shared_ptr<McpBridge> makeMcpBridge(Engine& engine, McpBridgeParts parts) {
  BridgeServices services;
  services.editor = engine.editor().executor();
  services.events = &engine.events();
  services.router = &engine.router();
  services.currentRoute = [&engine] { return engine.route(); };
  services.contract = parts.contract;
  services.projects = std::move(parts.projects);
  services.fetchInstructions = std::move(parts.fetchInstructions);
  services.openToolHost = std::move(parts.openToolHost);
  services.documentWait = parts.documentWait;
  services.findDocument = [](const std::string& id) { return project::openDocumentById(id); };
  return McpBridge::create(std::move(services));
}

std::shared_ptr<McpBridge> initMcp(Engine& engine, McpBridgeParts parts,
                                   const std::optional<std::string>& mcpEnabledPreference) {
  auto bridge = makeMcpBridge(engine, std::move(parts));
  if (mcpEnabledPreference != "false") bridge->start();
  return bridge;
}

}  // namespace rk::bridge
