/*
 * Wires the MCP bridge to a running engine. One function collects the program's parts from the
 * projects area and cloud services, a second turns them and the engine into the services the
 * bridge works with, and a third also starts the bridge. Raw pointers and references to the
 * engine, contract and service client go into those services, so these objects must outlive the
 * bridge.
 */
#include "mcp/init.h"

#include "app/cloud.h"
#include "project/open_documents.h"
#include "tools/host/host.h"

namespace rk::bridge {
namespace {

// A project's host in the shared cache: the same runtime the workspace and the assistant use.
class SharedToolHost : public BridgeToolHost {
 public:
  explicit SharedToolHost(tools::ToolHostPtr host) : host_(std::move(host)) {}
  Task<void> ready() override {
    auto wait = host_->ready().wait();
    co_await std::move(wait);
  }
  bool has(const std::string& name) const override { return host_->has(name); }
  // The name and arguments are taken by value, so the coroutine owns them while it is suspended.
  Task<Json> run(std::string name, Json args, AbortSignalPtr signal) override {
    auto run = host_->run(std::move(name), std::move(args), std::move(signal), std::nullopt);
    co_return co_await std::move(run);
  }

 private:
  tools::ToolHostPtr host_;
};

std::shared_ptr<BridgeToolHost> openSharedToolHost(const std::string& projectId) {
  return std::make_shared<SharedToolHost>(tools::openToolHost(projectId));
}

}  // namespace

McpBridgeParts programParts(std::shared_ptr<projects::ProjectsArea> projects,
                            app::CloudServices& cloud) {
  McpBridgeParts parts;
  parts.projects = std::move(projects);
  parts.contract = &cloud.contract;
  // Captures the client's address, not a copy, and sends no request until the function is called.
  parts.fetchInstructions = [client = &cloud.client] { return client->instructions(); };
  return parts;
}

std::shared_ptr<McpBridge> makeMcpBridge(Engine& engine, McpBridgeParts parts) {
  BridgeServices services;
  services.editor = engine.editor().executor();
  services.events = &engine.events();
  services.router = &engine.router();
  services.currentRoute = [&engine] { return engine.route(); };
  services.contract = parts.contract;
  // The projects area must not be null here, as it is dereferenced unchecked.
  services.projects = parts.projects->store;
  // The weak pointer keeps this callback from extending the area's life; once the area is gone, it
  // answers a default standing.
  services.routeStanding = [area = std::weak_ptr<projects::ProjectsArea>(parts.projects)] {
    const auto live = area.lock();
    return live ? live->route->standing() : projects::RouteStanding{};
  };
  services.fetchInstructions = std::move(parts.fetchInstructions);
  services.openToolHost =
      parts.openToolHost ? std::move(parts.openToolHost) : OpenToolHost(openSharedToolHost);
  services.documentWait = parts.documentWait;
  services.findDocument = [](const std::string& id) { return project::openDocumentById(id); };
  return McpBridge::create(std::move(services));
}

std::shared_ptr<McpBridge> initMcp(Engine& engine, McpBridgeParts parts,
                                   const std::optional<std::string>& mcpEnabledPreference) {
  auto bridge = makeMcpBridge(engine, std::move(parts));
  // Only the exact text "false" leaves the bridge unstarted: "False", "0" and a missing preference
  // all start it.
  if (mcpEnabledPreference != "false") bridge->start();
  return bridge;
}

}  // namespace rk::bridge
