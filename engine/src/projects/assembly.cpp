#include "projects/assembly.h"

#include <iostream>

#include "edit/bus.h"
#include "edit/engine.h"
#include "lib/errors.h"
#include "media/proxy_paths.h"
#include "project/folder_work.h"
#include "project/lock.h"
#include "project/notice.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "project/teardown.h"
#include "store/data_root.h"
#include "store/store.h"
#include "tools/host/host.h"
#include "tools/import/doors.h"

namespace rk::projects {

namespace {

ChatOriginTest& chatOriginTest() {
  static ChatOriginTest test;
  return test;
}

// The project's tool host is warmed once its document is published (without waiting; a failed
// warm-up is forgotten by the host cache) and dropped when the document is disposed, so a project
// open in the editor always has its tool runtime ready and a closed one keeps none. The warm-up
// starts the project's background work, which looks for the open document: before the publish
// it would find none. A host made while the project was closed serves the folder named then; the
// open drops it first, unless it is the folder the document opens, so nothing the open starts
// (the conversation's load, the background work) is bound to a folder the project has left.
void withToolHost(project::ProjectChildren& children) {
  auto open = children.open;
  children.open = [open](project::ChildContext ctx) -> Task<project::OpenOutcome> {
    tools::forgetToolHostUnlessAt(ctx.id, ctx.document->projectDir());
    auto task = open(ctx);
    co_return co_await std::move(task);
  };
  auto published = children.published;
  children.published = [published](project::ChildContext ctx) {
    if (published) published(ctx);
    tools::warmToolHost(ctx.id, ctx.document->projectDir());
  };
  auto dispose = children.dispose;
  children.dispose = [dispose](project::ChildContext ctx) -> Task<void> {
    std::exception_ptr failure;
    try {
      if (dispose) {
        auto task = dispose(ctx);
        co_await std::move(task);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Always, even when an earlier step failed.
    tools::closeToolHost(ctx.id);
    // What the page's publishers kept of this timeline (the last published copy, which a text
    // clip can make megabytes) is released with the document.
    edit::emitTimelineChange(timeline::Timeline{}, "closed", ctx.document->projectDir());
    if (failure) std::rethrow_exception(failure);
  };
}

using project::ChildContext;
using project::ProjectDocument;

// Reports go to standard error, one line each, until the program has a reporting service.
void reportToLog(const std::string& scope, const std::string& message) {
  std::cerr << "reelkite: error report [" << scope << "]: " << message << std::endl;
}

// Right after a successful open, without holding it up: warn when another instance's live claim
// is on the folder, then claim it for this one. Never blocks or fails the open.
Task<void> warnAndClaimLock(std::shared_ptr<FsLike> fs, std::weak_ptr<ProjectDocument> weak) {
  std::exception_ptr failure;
  try {
    auto doc = weak.lock();
    if (!doc) co_return;
    const std::string id = doc->id();
    const std::string dir = doc->projectDir();
    doc.reset();
    auto& rt = project::projectRuntime();
    auto check = [fs, dir, now = rt.clock->nowMs()] {
      return project::foreignProjectLock(*fs, dir, now).has_value();
    };
    const bool foreign = co_await rt.files.run(std::move(check));
    // A close that began meanwhile releases the lock in its teardown; a claim after it would
    // beat for a project that is gone.
    doc = weak.lock();
    if (!doc || doc->phase() != project::ProjectPhase::Open) co_return;
    if (foreign) {
      project::projectNotices().notify(id, project::kForeignLockNotice,
                                       project::FOREIGN_LOCK_NOTICE);
    }
    co_await project::claimProjectLock(fs, dir).wait();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) project::reportError("project.open.lock", describeError(failure));
}

// Uploads of an earlier run or of a closed session never finish: their spools go, unless another
// instance has the project open (its uploads are not this run's to judge). Blocking.
void sweepStaleSpools(const std::shared_ptr<FsLike>& fs, const std::string& dir, std::int64_t now) {
  try {
    if (project::foreignProjectLock(*fs, dir, now)) return;
  } catch (const std::exception&) {
    return;
  }
  import::sweepStaleSpools(ProjectStoreAccess(dir, fs));
}

project::ProjectChildren childrenOf(std::shared_ptr<FsLike> fs) {
  project::ProjectChildren children;
  children.open = [fs](ChildContext ctx) -> Task<project::OpenOutcome> {
    const std::string dir = ctx.document->projectDir();
    auto probe = [fs, dir, now = project::projectRuntime().clock->nowMs()] {
      if (!fs->exists(dir + "/internals/project.json")) return false;
      sweepStaleSpools(fs, dir, now);
      return true;
    };
    const bool present = co_await project::projectRuntime().files.run(std::move(probe));
    if (!present) co_return project::OpenOutcome::Failed;
    asio::co_spawn(project::projectRuntime().editor,
                   warnAndClaimLock(fs, ctx.document->weak_from_this()), asio::detached);
    co_return project::OpenOutcome::Loaded;
  };
  // The teardown of a closed, discarded or failed open: the write recovery and the lock first,
  // the end of the folder's session, the sweeps, then the stores, and the upload spools no one
  // can finish. The project's notices go with it.
  children.dispose = [fs](ChildContext ctx) -> Task<void> {
    project::TeardownHooks hooks;
    hooks.cancelWriteRecovery = edit::cancelWriteRecovery;
    hooks.proxyKey = [dir = ctx.document->projectDir()](const std::string& source) {
      return media::proxyKey(source, dir);
    };
    auto teardown = project::teardownProject(
        *ctx.document, ProjectStoreAccess(ctx.document->projectDir(), fs), std::move(hooks));
    co_await std::move(teardown);
    // The session has ended: no upload into it can be registered any more.
    auto sweep = [fs, dir = ctx.document->projectDir(),
                  now = project::projectRuntime().clock->nowMs()] {
      sweepStaleSpools(fs, dir, now);
    };
    co_await project::projectRuntime().files.run(std::move(sweep));
    project::projectNotices().clear(ctx.id);
  };
  return children;
}

}  // namespace

void setChatOriginTest(ChatOriginTest test) {
  chatOriginTest() = std::move(test);
}

ProjectLayer::~ProjectLayer() {
  if (unsubscribeNotices) unsubscribeNotices();
}

std::unique_ptr<ProjectLayer> assembleProjectLayer(Engine& engine, std::shared_ptr<FsLike> fs,
                                                   ProjectsOptions overrides,
                                                   ChildrenExtension extendChildren) {
  auto layer = std::make_unique<ProjectLayer>();
  layer->clock = std::make_unique<project::AsioClock>(engine.editor().executor());
  project::ProjectRuntime runtime;
  runtime.editor = engine.editor().executor();
  // Documents read and save on their own lane: a long probe, copy or helper run filling the
  // general pool never delays an autosave.
  runtime.files = project::FileWorker(&engine.saveWorkers());
  // Work inside one project folder holds at most one place less than the lane has workers, so a
  // folder whose reads hang never stops another project's saves.
  const std::size_t saveThreads = Engine::Options{}.saveThreads;
  project::installFolderGate(
      std::make_shared<project::FolderGate>(saveThreads > 1 ? saveThreads - 1 : 1));
  runtime.clock = layer->clock.get();
  runtime.report = overrides.report ? overrides.report : reportToLog;
  project::installProjectRuntime(std::move(runtime));

  // Filled once the route exists: a failed close asks the user through it.
  auto askAboutFailedClose = std::make_shared<std::function<void(const project::ProjectId&)>>();

  layer->documents = project::ProjectDocumentRegistry::create(
      [fs](const project::ProjectId& id) { return projectDirFor(*fs, id); },
      [fs, extendChildren](const project::ProjectId&) {
        project::ProjectChildren children = childrenOf(fs);
        if (extendChildren) extendChildren(children);
        withToolHost(children);
        return children;
      },
      [fs, askAboutFailedClose](const project::ProjectId& id) {
        project::ProjectDocumentOpts opts;
        opts.isOriginCurrent = [id](const project::MutationOrigin& origin) {
          const auto& test = chatOriginTest();
          return !test || test(id, origin);
        };
        opts.rearmTimelineSave = [fs](ProjectDocument& doc) {
          edit::rearmTimelinePersist(ProjectStoreAccess(doc.projectDir(), fs),
                                     doc.shared_from_this());
        };
        opts.onCloseSaveFailed = [askAboutFailedClose](const project::ProjectId& id) {
          project::reportError("project.close",
                               "timeline autosave failed on close for project " + id);
          if (*askAboutFailedClose) (*askAboutFailedClose)(id);
        };
        opts.onDisposeFailed = [](const project::ProjectId& id, const std::string& error) {
          project::reportError("project.dispose", error.empty() || error == "unknown error"
                                                      ? "dispose failed for project " + id
                                                      : error);
        };
        return opts;
      });
  auto documents = layer->documents;
  project::setOpenDocumentResolver(
      [documents](const project::ProjectId& id) { return documents->getAuthority(id); });

  overrides.fs = fs;
  overrides.documents = layer->documents;
  layer->area = registerProjectCommands(engine, std::move(overrides));
  std::weak_ptr<ProjectsArea> area = layer->area;
  *askAboutFailedClose = [area](const project::ProjectId& id) {
    if (auto a = area.lock()) a->route->askAboutFailedClose(id);
  };

  auto publishNotices = [&engine](const std::string& id,
                                  const project::ProjectNotices::Records& notices) {
    engine.events().emit("project_notices",
                         Json{{"projectId", id}, {"notices", project::noticesJson(notices)}});
  };
  layer->unsubscribeNotices = project::projectNotices().subscribe(publishNotices);
  engine.addAttachPublisher([&engine, store = layer->area->store, area, publishNotices] {
    engine.events().emit("projects_changed", store->state());
    auto& notices = project::projectNotices();
    auto ids = notices.projects();
    if (auto a = area.lock()) {
      if (auto routed = a->route->routedId();
          routed && std::find(ids.begin(), ids.end(), *routed) == ids.end()) {
        ids.push_back(*routed);
      }
    }
    for (const auto& id : ids) publishNotices(id, notices.of(id));
  });
  return layer;
}

}  // namespace rk::projects
