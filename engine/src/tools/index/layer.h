// Puts the tool runtime together on an engine: the shared services (the program's tool catalog
// among them), the registry of every family, the per-project host cache, the library's
// placeholder rows handed to the job runtime, and the tool commands:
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

namespace rk::tools {

struct ToolLayerOptions {
  // The file access of every project store (HostFs in the program).
  std::shared_ptr<FsLike> fs;
  // The program's one tool catalog (the cloud services' own, with the sign-in token and its
  // reloads); the registry checks, strips and clamps every call against it. Tests that run without
  // the service leave it null: the layer then keeps a catalog that never loads, so the build's
  // snapshot serves.
  contract::ToolContract* contract = nullptr;
  // Overrides how a project's context is built (tests); nativeContextBuilder by default.
  ContextBuilder build;
};

struct ToolLayer {
  std::unique_ptr<contract::ToolContract> ownContract;  // only when none was given
  contract::ToolContract* contract = nullptr;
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
