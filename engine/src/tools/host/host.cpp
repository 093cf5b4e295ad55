#include "tools/host/host.h"

#include "contract/effects.h"
#include "project/document.h"
#include "project/jobs.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "store/paths.h"
#include "store/session.h"

namespace rk::tools {

namespace {

// Hands every call to the base runner with the run's signal, keeping every other argument
// (working folder, output callback): a runner that dropped the output callback would leave an
// export's progress still while it renders. A call that brings a signal of its own keeps it: its
// work outlives the run (a queued export's encode stops on its own cancel, never on the turn's).
class RunSignalRunner : public CommandRunner {
 public:
  RunSignalRunner(std::shared_ptr<CommandRunner> base, AbortSignalPtr signal)
      : base_(std::move(base)), signal_(std::move(signal)) {}

  CommandResult run(const std::string& program, const std::vector<std::string>& args,
                    const RunOptions& options) override {
    RunOptions forwarded = options;
    if (!forwarded.signal) forwarded.signal = signal_.get();
    return base_->run(program, args, forwarded);
  }

 private:
  std::shared_ptr<CommandRunner> base_;
  AbortSignalPtr signal_;
};

std::shared_ptr<ToolHostCache>& installedCache() {
  static std::shared_ptr<ToolHostCache> cache;
  return cache;
}

}  // namespace

bool ToolHost::servesFolder(const std::string* folder) const {
  if (!base_) return true;  // judged once built
  const std::string& dir = base_->store.projectDir();
  if (isProjectDirLeft(dir)) return false;
  if (folder) return folderKey(*folder) == dir;
  const auto doc = project::openDocumentById(id_);
  return !doc || folderKey(doc->projectDir()) == dir;
}

ToolHost::ToolHost(project::ProjectId id, ToolRegistryPtr registry)
    : id_(std::move(id)), registry_(std::move(registry)) {}

std::shared_ptr<ToolHost> ToolHost::create(project::ProjectId id, ToolRegistryPtr registry,
                                           ContextBuilder build) {
  auto host = std::shared_ptr<ToolHost>(new ToolHost(std::move(id), std::move(registry)));
  project::Promise<project::Unit> done;
  host->ready_ = done.future();
  asio::co_spawn(project::projectRuntime().editor, ToolHost::build(host, std::move(build), done),
                 asio::detached);
  return host;
}

Task<void> ToolHost::build(std::shared_ptr<ToolHost> self, ContextBuilder builder,
                           project::Promise<project::Unit> done) {
  std::exception_ptr failure;
  try {
    auto task = builder(self->id_);
    self->base_ = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    done.reject(failure);
  } else {
    done.resolve(project::Unit{});
  }
}

ToolContextPtr ToolHost::contextFor(const AbortSignalPtr& signal,
                                    const std::optional<project::MutationOrigin>& origin) const {
  if (!base_) return nullptr;
  if (!signal && !origin) return base_;
  // A context of its own for this run: overlapping runs of one host never see each other's
  // signal or origin.
  auto ctx = std::make_shared<ClientToolContext>(*base_);
  ctx->signal = signal;
  ctx->origin = origin;
  if (signal && base_->runner)
    ctx->runner = std::make_shared<RunSignalRunner>(base_->runner, signal);
  return ctx;
}

Task<Json> ToolHost::runDirect(std::string name, Json args, AbortSignalPtr signal,
                               std::optional<project::MutationOrigin> origin) {
  auto task = registry_->run(std::move(name), std::move(args), contextFor(signal, origin));
  co_return co_await std::move(task);
}

Task<Json> ToolHost::run(std::string name, Json args, AbortSignalPtr signal,
                         std::optional<project::MutationOrigin> origin) {
  return runHere(std::move(name), std::move(args), std::move(signal), std::move(origin), true);
}

Task<Json> ToolHost::runHere(std::string name, Json args, AbortSignalPtr signal,
                             std::optional<project::MutationOrigin> origin, bool mayMove) {
  auto self = shared_from_this();
  auto ready = ready_.wait();
  co_await std::move(ready);

  // A host held across a Save As (by a caller that opened it before) serves a folder the project
  // has left: the run goes to the project's host of now, once.
  if (mayMove && !servesFolder(nullptr)) {
    if (auto cache = installedCache()) {
      if (auto now = cache->open(id_); now && now != self) {
        auto moved = now->runHere(std::move(name), std::move(args), std::move(signal),
                                  std::move(origin), false);
        co_return co_await std::move(moved);
      }
    }
  }

  const auto effect = contract::toolEffect(name);
  project::DocumentPtr doc;
  if (effect && contract::isJobEffect(*effect)) doc = project::openDocumentById(id_);
  if (!doc) {
    auto task = runDirect(std::move(name), std::move(args), std::move(signal), std::move(origin));
    co_return co_await std::move(task);
  }

  // A job tool runs inside the document's job scope, looked up afresh each run (a cancelled
  // close replaces it), so closing the project cancels it and waits for it to end.
  auto jobs = doc->jobs();
  project::Future<Json> job;
  try {
    job = jobs->run<Json>(
        project::ProjectJobSpec{"tool." + name, project::ProjectJobPolicy::CancelOnClose},
        // Runs once: the arguments are moved on, never copied.
        [self, name, args = std::move(args), signal,
         origin](AbortSignalPtr scopeSignal) mutable -> Task<Json> {
          AbortSignalPtr runSignal = scopeSignal;
          std::optional<AbortListener> fromCaller;
          std::optional<AbortListener> fromScope;
          if (signal) {
            // Aborts when either the caller stops the run or the project closes.
            runSignal = makeAbortSignal();
            AbortSignal* caller = signal.get();
            AbortSignal* scope = scopeSignal.get();
            fromCaller.emplace(caller, [runSignal, caller] { runSignal->abort(caller->reason()); });
            fromScope.emplace(scope, [runSignal, scope] { runSignal->abort(scope->reason()); });
          }
          auto task = self->runDirect(name, std::move(args), runSignal, origin);
          co_return co_await std::move(task);
        });
  } catch (const ProjectClosingError&) {
    co_return refusal(name + ": not run — the project is closing");
  }
  auto outcome = job.wait();
  co_return co_await std::move(outcome);
}

ToolHostCache::ToolHostCache(ToolRegistryPtr registry, ContextBuilder build)
    : registry_(std::move(registry)), build_(std::move(build)) {}

std::shared_ptr<ToolHostCache> ToolHostCache::create(ToolRegistryPtr registry,
                                                     ContextBuilder build) {
  return std::shared_ptr<ToolHostCache>(new ToolHostCache(std::move(registry), std::move(build)));
}

ToolHostPtr ToolHostCache::open(const project::ProjectId& id) {
  if (auto it = hosts_.find(id); it != hosts_.end()) {
    if (it->second->servesFolder(nullptr)) return it->second;
    // Built for a folder the project no longer has (left by a Save As, or named before the
    // project opened elsewhere): never reused, the next host is built where it lives now.
    hosts_.erase(it);
  }
  auto host = ToolHost::create(id, registry_, build_);
  hosts_[id] = host;
  // A host that can never become ready is forgotten, so the next open builds afresh; a newer
  // host cached for the id meanwhile is left alone.
  std::weak_ptr<ToolHostCache> weakCache = shared_from_this();
  std::weak_ptr<ToolHost> weakHost = host;
  host->ready().onSettled([weakCache, weakHost, id] {
    auto cache = weakCache.lock();
    auto h = weakHost.lock();
    if (!cache || !h || !h->ready().failed()) return;
    if (auto it = cache->hosts_.find(id); it != cache->hosts_.end() && it->second == h) {
      cache->hosts_.erase(it);
    }
  });
  return host;
}

void ToolHostCache::close(const project::ProjectId& id) {
  hosts_.erase(id);
}

void ToolHostCache::closeAll() {
  hosts_.clear();
}

ToolHostPtr ToolHostCache::find(const project::ProjectId& id) const {
  auto it = hosts_.find(id);
  return it == hosts_.end() ? nullptr : it->second;
}

void ToolHostCache::onProjectOpened(std::function<void(const ClientToolContext&)> start) {
  onOpened_.push_back(std::move(start));
}

void ToolHostCache::forgetUnlessAt(const project::ProjectId& id, const std::string& folder) {
  if (auto it = hosts_.find(id); it != hosts_.end() && !it->second->servesFolder(&folder)) {
    hosts_.erase(it);
  }
}

void ToolHostCache::warm(const project::ProjectId& id, const std::string& folder) {
  warmAt(id, folder, true);
}

void ToolHostCache::warmAt(const project::ProjectId& id, const std::string& folder,
                           bool mayRebuild) {
  forgetUnlessAt(id, folder);
  auto host = open(id);
  // A host built before this open (a tool run that came first) is ready already: its steps run
  // now, for this open.
  std::weak_ptr<ToolHostCache> weakCache = shared_from_this();
  std::weak_ptr<ToolHost> weakHost = host;
  host->ready().onSettled([weakCache, weakHost, id, folder, mayRebuild] {
    auto cache = weakCache.lock();
    auto h = weakHost.lock();
    if (!cache || !h || h->ready().failed() || !h->baseContext()) return;
    // A build that named the project's folder before the open settled it is built once more,
    // at the folder the project opened in.
    if (mayRebuild && !h->servesFolder(&folder) && cache->find(id) == h) {
      cache->warmAt(id, folder, false);
      return;
    }
    for (const auto& start : cache->onOpened_) {
      try {
        start(*h->baseContext());
      } catch (...) {
        // A step that fails to start only costs the project that background work.
      }
    }
  });
}

void installToolHostCache(std::shared_ptr<ToolHostCache> cache) {
  installedCache() = std::move(cache);
}

std::shared_ptr<ToolHostCache> toolHostCache() {
  return installedCache();
}

ToolHostPtr openToolHost(const project::ProjectId& id) {
  auto cache = installedCache();
  if (!cache) throw TavroError("tool_runtime", "the tool runtime is not running");
  return cache->open(id);
}

void closeToolHost(const std::optional<project::ProjectId>& id) {
  auto cache = installedCache();
  if (!cache) return;
  if (id) {
    cache->close(*id);
  } else {
    cache->closeAll();
  }
}

void warmToolHost(const project::ProjectId& id, const std::string& folder) {
  // The cache forgets a host whose build fails; nothing else needs to wait for it here.
  if (auto cache = installedCache()) cache->warm(id, folder);
}

void forgetToolHostUnlessAt(const project::ProjectId& id, const std::string& folder) {
  if (auto cache = installedCache()) cache->forgetUnlessAt(id, folder);
}

}  // namespace rk::tools
