// Puts the tool runtime together on an engine: the live tool contract (loaded once at start,
// never awaited), the shared services, the registry of every family, the per-project host cache,
// and the tool commands:
//
//   tool_run {projectId, name, args, runId?}  -> the ToolResult ({ok, error?, ...}); the run has
//       its own abort signal, cancelled by tool_cancel with the same runId
//   tool_cancel {runId}                        -> {cancelled: whether a run was stopped}
//   editor_context_set {playheadFrame, selectedClipIds, selectedRange, selectedGap} -> {ok true}
//
// Start-up calls it once; the result must outlive the engine's editor thread.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "app/engine.h"
#include "contract/catalog.h"
#include "tools/host/host.h"

namespace rk::api {
class ApiClient;
}

namespace rk::tools {

struct ToolLayerOptions {
  // The file access of every project store (HostFs in the program).
  std::shared_ptr<FsLike> fs;
  // Fetches the served catalog; by default GET /contract/tools on the cloud service.
  contract::ToolContract::Fetch contractFetch;
  // Whether to start the catalog load at once (the program does; tests choose).
  bool loadContractAtStart = true;
  // Overrides how a project's context is built (tests); nativeContextBuilder by default.
  ContextBuilder build;
};

struct ToolLayer {
  std::unique_ptr<api::ApiClient> catalogClient;  // only when no fetch was given
  std::unique_ptr<contract::ToolContract> contract;
  // Later areas add their services here before the engine starts (services->provide).
  std::shared_ptr<ToolServices> services;
  std::shared_ptr<ClientToolRegistry> registry;
  std::shared_ptr<ToolHostCache> hosts;
  // The abort signals of tool_run calls still running, by runId (editor thread only).
  std::shared_ptr<std::map<std::string, AbortSignalPtr>> runs;

  ToolLayer();
  ~ToolLayer();
};

std::unique_ptr<ToolLayer> assembleToolLayer(Engine& engine, ToolLayerOptions options);

}  // namespace rk::tools
