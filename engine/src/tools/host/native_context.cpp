#include "tools/host/native_context.h"

#include <tuple>

#include "edit/engine.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "store/data_root.h"
#include "store/session.h"
#include "system/sidecar_runner.h"

namespace rk::tools {

std::shared_ptr<ClientToolContext> makeNativeContext(project::ProjectId id,
                                                     const std::string& projectDir,
                                                     std::shared_ptr<const ToolServices> services) {
  auto ctx = std::make_shared<ClientToolContext>(std::move(id),
                                                 ProjectStoreAccess(projectDir, services->fs));
  ctx->runner = std::make_shared<SidecarCommandRunner>();
  ctx->services = std::move(services);
  return ctx;
}

namespace {

Task<std::shared_ptr<ClientToolContext>> buildNative(std::shared_ptr<const ToolServices> services,
                                                     project::ProjectId id) {
  auto fs = services->fs;
  std::string dir;
  bool present = false;
  // A Save As that settles while the folder is looked up leaves it behind: look once more.
  for (int pass = 0; pass < 3; ++pass) {
    // The open document's folder when the project is open (the list may name another already,
    // saved elsewhere by another instance), else the folder the project list names.
    std::optional<std::string> openAt;
    if (auto doc = project::openDocumentById(id)) openAt = doc->projectDir();
    // Refuses an unsafe id before anything is read.
    auto dirTask = onWorker([fs, id, openAt] {
      const std::string found = openAt ? *openAt : projectDirFor(*fs, id);
      return std::make_pair(found, fs->exists(found));
    });
    std::tie(dir, present) = co_await std::move(dirTask);
    if (!isProjectDirLeft(dir)) break;
  }
  auto ctx = makeNativeContext(id, dir, services);

  // Only a folder that exists gets a timeline: a run for an id with no project behind it must
  // not create a project folder.
  if (present) {
    try {
      // The Future is named: wait() reads it when first resumed, after a temporary is gone.
      auto ensured = edit::ensureTimeline(ctx->store);
      auto ensure = ensured.wait();
      co_await std::move(ensure);
    } catch (...) {
      // The timeline tools report an unreadable timeline themselves.
    }
  }
  co_return ctx;
}

}  // namespace

ContextBuilder nativeContextBuilder(std::shared_ptr<const ToolServices> services) {
  return [services](project::ProjectId id) { return buildNative(services, std::move(id)); };
}

}  // namespace rk::tools
