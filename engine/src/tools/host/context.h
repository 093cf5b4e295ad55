// What a tool handler sees when it runs: the project it acts on (its store over the project
// folder and a helper-program runner), this run's own abort signal and chat origin, and the
// engine services tools need (the worker pool, the event hub, the tool contract, and services
// later areas add by type).
//
// Every run gets its own context object. Two runs on one project's host at the same time (the
// assistant's side-by-side reads, MCP calls beside a chat turn) never share a slot, so cancelling
// one run never cancels another and a stopped chat's commit is refused only for its own run.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "lib/abort_signal.h"
#include "lib/fs_like.h"
#include "lib/json.h"
#include "lib/runtime.h"
#include "project/runtime.h"
#include "project/types.h"
#include "store/store.h"
#include "system/command.h"

namespace rk::ipc {
class EventHub;
}
namespace rk::contract {
class ToolContract;
}

namespace rk::tools {

struct ClientToolContext;

// Engine-wide services shared by every host; built once by the tool layer's assembly.
struct ToolServices {
  // The editor thread's executor: where every handler runs.
  asio::any_io_executor editor;
  // Blocking work (helper programs, hashing, big reads). Null in tests that run work inline.
  WorkerPool* workers = nullptr;
  // Events to attached UIs (progress, changed state).
  ipc::EventHub* events = nullptr;
  // The live tool catalog: argument checks, strip and clamp, descriptions.
  contract::ToolContract* contract = nullptr;
  // The file access of every project store (HostFs in the program).
  std::shared_ptr<FsLike> fs;

  // Services later areas add by type (the cloud client, the export queue, the job ledger...):
  //   services.provide(std::make_shared<ExportQueue>(...));
  //   auto queue = ctx.services->get<ExportQueue>();   // null when not provided
  template <class T>
  void provide(std::shared_ptr<T> service) {
    extras_[std::type_index(typeid(T))] = std::move(service);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = extras_.find(std::type_index(typeid(T)));
    return it == extras_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> extras_;
};

struct ClientToolContext {
  // The project this context is bound to; a run can only ever act on it.
  project::ProjectId projectId;
  // Every read and write of the project folder.
  ProjectStoreAccess store;
  // Helper programs (ffmpeg, ffprobe, yt-dlp, whisper-cli, the browser helper). In a run with a
  // signal, every call gets the run's signal in place of its own. Blocking: use runCommand.
  std::shared_ptr<CommandRunner> runner;
  // This run's abort signal, or null (a run nobody can cancel).
  AbortSignalPtr signal;
  // The chat execution behind this run; MCP calls and the user's own runs carry none.
  std::optional<project::MutationOrigin> origin;
  std::shared_ptr<const ToolServices> services;

  ClientToolContext(project::ProjectId id, ProjectStoreAccess s)
      : projectId(std::move(id)), store(std::move(s)) {}

  bool aborted() const { return signal && signal->aborted(); }
};

using ToolContextPtr = std::shared_ptr<const ClientToolContext>;

// A tool's handler: a coroutine on the editor thread from the (checked, stripped, clamped)
// argument object to its ToolResult, by convention {ok true, ...} or {ok false, error}. ctx is
// this run's context, or null while the project's tool runtime is not built yet (answer
// notReadyResult()). A handler may throw: the registry turns it into {ok false, error
// "<tool>: <message>"}.
using ToolHandler = std::function<Task<Json>(Json args, ToolContextPtr ctx)>;

// {ok false, error}: a refusal, one sentence that says what to pass instead.
Json refusal(const std::string& error);
// {ok false, error "client tool runtime not ready"}.
Json notReadyResult();

// Runs a helper program on the worker pool (inline without one) with this run's signal and
// answers its result; never throws. options.onStdout is called on the worker's thread.
Task<CommandResult> runCommand(const ClientToolContext& ctx, std::string program,
                               std::vector<std::string> args, RunOptions options = {});

// Runs blocking work on the worker pool (inline without one) and resumes on the editor thread.
template <class Fn>
auto onWorker(Fn fn) -> Task<std::invoke_result_t<Fn>> {
  auto task = project::projectRuntime().files.run(std::move(fn));
  co_return co_await std::move(task);
}

}  // namespace rk::tools
