// One tool host per project: it binds the shared tool registry to one project, builds that
// project's tool context once (project folder, file access, helper-program runner), routes each
// run by the tool's effect class, and gives every run its own abort signal and origin.
//
//   openToolHost("a") -> host of a (cached; built in the background; `ready` settles once built)
//   host->run("get_transcript", args, signal, origin)
//       derived-job / project-job while a's document is open:
//           inside the document's job scope, job kind "tool.get_transcript"; the handler's signal
//           aborts on the caller's signal or on the project's close
//           closing already -> {ok false, error "get_transcript: not run — the project is closing"}
//       every other class (or no open document): directly, with the caller's signal
//
// Hosts are cached per project; there is no global "current project", so a run started on
// project A acts on A even after the user moved to B. A host whose build fails is evicted from
// the cache, so the next openToolHost builds afresh. A host serves the folder its context was
// built on: once the project lives elsewhere (a Save As left that folder, or the project opened
// at another folder than the one named when the host was built, by another instance's Save As)
// the cache never hands it out again, and a run on it held from before goes to the new host.
//
// Everything here runs on the editor thread.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "project/future.h"
#include "project/types.h"
#include "tools/host/context.h"
#include "tools/host/registry.h"

namespace rk::tools {

// Builds a project's base context (no signal, no origin). Fails for a project that cannot have
// one (an unsafe id).
using ContextBuilder =
    std::function<Task<std::shared_ptr<ClientToolContext>>(project::ProjectId id)>;

class ToolHost : public std::enable_shared_from_this<ToolHost> {
 public:
  // Starts building the context at once.
  static std::shared_ptr<ToolHost> create(project::ProjectId id, ToolRegistryPtr registry,
                                          ContextBuilder build);

  const project::ProjectId& projectId() const { return id_; }
  // Settles once the context is built; fails when building failed.
  project::Future<project::Unit> ready() const { return ready_; }
  // Whether a handler is registered for the name.
  bool has(std::string_view name) const { return registry_->has(name); }
  // The context's store, or null until ready.
  const ProjectStoreAccess* store() const { return base_ ? &base_->store : nullptr; }
  // The built base context, or null until ready.
  ToolContextPtr baseContext() const { return base_; }
  // Whether the host still serves its project: its folder is not one a Save As left, and it is
  // `folder` when given, else the open document's folder when the project is open. True while the
  // context is still being built.
  bool servesFolder(const std::string* folder) const;

  // Waits for ready (its failure fails the run), routes by effect class, and answers the tool's
  // result. Fails only for a failed build, a name without a handler (NoClientToolError), or a
  // job scope failing for a reason other than the project closing.
  Task<Json> run(std::string name, Json args, AbortSignalPtr signal = nullptr,
                 std::optional<project::MutationOrigin> origin = std::nullopt);

 private:
  ToolHost(project::ProjectId id, ToolRegistryPtr registry);
  static Task<void> build(std::shared_ptr<ToolHost> self, ContextBuilder builder,
                          project::Promise<project::Unit> done);
  // This run's own context: the base with the run's signal (the runner forwarding it) and origin.
  ToolContextPtr contextFor(const AbortSignalPtr& signal,
                            const std::optional<project::MutationOrigin>& origin) const;
  Task<Json> runDirect(std::string name, Json args, AbortSignalPtr signal,
                       std::optional<project::MutationOrigin> origin);
  // run, moved to the project's host of now when this one no longer serves it and `mayMove`.
  Task<Json> runHere(std::string name, Json args, AbortSignalPtr signal,
                     std::optional<project::MutationOrigin> origin, bool mayMove);

  project::ProjectId id_;
  ToolRegistryPtr registry_;
  project::Future<project::Unit> ready_;
  std::shared_ptr<ClientToolContext> base_;
};

using ToolHostPtr = std::shared_ptr<ToolHost>;

// The cache of hosts, one per project, for the program's life.
class ToolHostCache : public std::enable_shared_from_this<ToolHostCache> {
 public:
  static std::shared_ptr<ToolHostCache> create(ToolRegistryPtr registry, ContextBuilder build);

  // The cached host while it serves the project (ToolHost::servesFolder), else a new one (cached
  // and answered at once; it builds in the background).
  ToolHostPtr open(const project::ProjectId& id);
  // Drops the cached host unless it serves the project at that folder (still building: kept).
  void forgetUnlessAt(const project::ProjectId& id, const std::string& folder);
  // Drops that project's host; a dropped host is rebuilt by the next open. Runs in flight keep
  // the host they hold.
  void close(const project::ProjectId& id);
  void closeAll();
  // The cached host, or null (never creates one).
  ToolHostPtr find(const project::ProjectId& id) const;
  // A step every opened project runs once its host is ready (its background indexing).
  void onProjectOpened(std::function<void(const ClientToolContext&)> start);
  // What a document does once its open at `folder` is published: drops a host that serves
  // another folder, opens, and once the host is ready runs the opened-project steps on it (none
  // after a failed build). A host whose build named another folder is built once more first.
  void warm(const project::ProjectId& id, const std::string& folder);

  const ToolRegistryPtr& registry() const { return registry_; }

 private:
  ToolHostCache(ToolRegistryPtr registry, ContextBuilder build);
  void warmAt(const project::ProjectId& id, const std::string& folder, bool mayRebuild);

  ToolRegistryPtr registry_;
  ContextBuilder build_;
  std::map<project::ProjectId, ToolHostPtr> hosts_;
  std::vector<std::function<void(const ClientToolContext&)>> onOpened_;
};

// The program's cache, installed once by the tool layer's assembly (null uninstalls it).
void installToolHostCache(std::shared_ptr<ToolHostCache> cache);
std::shared_ptr<ToolHostCache> toolHostCache();

// openToolHost of the installed cache; throws "the tool runtime is not running" without one.
ToolHostPtr openToolHost(const project::ProjectId& id);
// With an id, drops that project's host; without one, drops all. Nothing without a cache.
void closeToolHost(const std::optional<project::ProjectId>& id = std::nullopt);
// The cache's warm: what a document does once, when its open at that folder is published.
// Nothing without a cache.
void warmToolHost(const project::ProjectId& id, const std::string& folder);
// The cache's forgetUnlessAt: what a document does first when it opens, so the children it opens
// (the conversation) get a host of the folder it opens. Nothing without a cache.
void forgetToolHostUnlessAt(const project::ProjectId& id, const std::string& folder);

}  // namespace rk::tools
