/*
 * Builds the services, contract, registry and host cache in the order they depend on one another,
 * installs the cache where toolHostCache() finds it, and adds commands and an event subscription
 * to the engine. A tool_run files an abort signal under its run id before the project's host runs
 * the tool, and tool_cancel looks it up in the same map. Both handlers share ownership of that map
 * and don't hold the layer.
 */
#include "tools/index/layer.h"

#include "app/route.h"
#include "tools/host/editor_context.h"
#include "tools/host/native_context.h"
#include "tools/index/index.h"
#include "tools/index/pending_media.h"
#include "tools/indexing/indexing.h"

namespace rk::tools {

namespace {

// A refusal of a tool command's own arguments: answered to the caller, never a fault.
class ToolCommandError : public TavroError {
 public:
  explicit ToolCommandError(const std::string& message)
      : TavroError("tool_command", message, true) {}
};

// The run id as the UI sent it: a text, or a number written as text.
std::string runIdOf(const Json& args) {
  // Absent or null gives an empty id, which marks a run that can't be cancelled. The integer 7 and
  // the text "7" both give "7" and so name the same run, while 7.0 is refused.
  auto it = args.find("runId");
  if (it == args.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  throw ToolCommandError("runId must be a text or a whole number.");
}

using RunMap = std::map<std::string, AbortSignalPtr>;

Task<Json> toolRun(std::shared_ptr<RunMap> runs, ipc::Call call) {
  const Json& a = call.args;
  const std::string projectId = textOf(a, "projectId");
  if (projectId.empty()) throw ToolCommandError("projectId is required.");
  const std::string name = textOf(a, "name");
  if (name.empty()) throw ToolCommandError("name is required.");
  Json args = Json::object();
  if (auto it = a.find("args"); it != a.end()) args = *it;
  const std::string runId = runIdOf(a);

  // Each run has a signal of its own: cancelling one never stops another.
  auto signal = makeAbortSignal();
  if (!runId.empty()) {
    // Nothing suspends between this check and the insert, so on the editor thread two calls with
    // one id can't both pass.
    if (runs->count(runId))
      throw ToolCommandError("a tool run with this runId is already running.");
    (*runs)[runId] = signal;
  }
  auto forget = [runs, runId, signal] {
    if (runId.empty()) return;
    if (auto it = runs->find(runId); it != runs->end() && it->second == signal) runs->erase(it);
  };
  Json result;
  // Opening the host is inside the try too, so a failure there also frees the run id.
  try {
    auto host = openToolHost(projectId);
    auto task = host->run(name, std::move(args), signal, std::nullopt);
    result = co_await std::move(task);
  } catch (...) {
    forget();
    throw;
  }
  forget();
  co_return result;
}

}  // namespace

ToolLayer::ToolLayer() = default;

ToolLayer::~ToolLayer() {
  media::stopAllProjectIndexing();
  // Uninstalled only while it is still this layer's cache, so one installed later by another layer
  // stays in place.
  if (hosts && toolHostCache() == hosts) installToolHostCache(nullptr);
}

std::unique_ptr<ToolLayer> assembleToolLayer(Engine& engine, ToolLayerOptions options) {
  auto layer = std::make_unique<ToolLayer>();
  auto services = std::make_shared<ToolServices>();
  services->editor = engine.editor().executor();
  services->workers = &engine.workers();
  services->events = &engine.events();
  services->fs = options.fs;
  layer->services = services;
  jobs::setPendingMedia(libraryPendingMedia());

  layer->contract = options.contract;
  if (!layer->contract) {
    layer->ownContract = std::make_unique<contract::ToolContract>(
        engine.editor().executor(),
        []() -> Task<Json> { throw std::runtime_error("no cloud service in this run"); });
    layer->contract = layer->ownContract.get();
  }
  services->contract = layer->contract;

  layer->registry = createToolRegistry(*layer->contract);
  ContextBuilder build = options.build ? std::move(options.build) : nativeContextBuilder(services);
  layer->hosts = ToolHostCache::create(layer->registry, std::move(build));
  // Set before the cache is installed, so a host opened through it finds the callback in place.
  layer->hosts->onProjectOpened(media::startProjectIndexing);
  installToolHostCache(layer->hosts);

  layer->runs = std::make_shared<RunMap>();
  auto runs = layer->runs;
  engine.addCommand("tool_run", [runs](ipc::Call call) { return toolRun(runs, std::move(call)); });
  engine.addCommand("tool_cancel", [runs](ipc::Call call) -> Task<Json> {
    const std::string runId = runIdOf(call.args);
    auto it = runs->find(runId);
    // An empty id is never filed and a finished run has removed its entry, so both answer false.
    if (runId.empty() || it == runs->end()) co_return Json{{"cancelled", false}};
    AbortSignalPtr signal = it->second;
    // The entry stays until the run itself ends, so its id can't be reused straight after a
    // cancel.
    signal->abort("cancelled");
    co_return Json{{"cancelled", true}};
  });
  engine.addCommand("editor_context_set", [](ipc::Call call) -> Task<Json> {
    setEditorContextSnapshot(EditorContextSnapshot::fromJson(call.args));
    co_return Json{{"ok", true}};
  });
  // The route changes on the editor thread, where the context lives.
  engine.events().subscribe([](const std::string& name, const Json& payload) {
    if (name == "route_changed")
      editorContextFollows(app::routeProjectId(textOf(payload, "route")));
  });

  return layer;
}

}  // namespace rk::tools
