#include "projects/assembly.h"

#include "edit/engine.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "tools/data_root.h"
#include "tools/host/host.h"
#include "tools/store/store.h"

namespace rk::projects {

namespace {

// The project's tool host is warmed once its document has loaded (without waiting; a failed
// warm-up is forgotten by the host cache) and dropped when the document is disposed, so a project
// open in the editor always has its tool runtime ready and a closed one keeps none.
void withToolHost(project::ProjectChildren& children) {
  auto open = children.open;
  children.open = [open](project::ChildContext ctx) -> Task<project::OpenOutcome> {
    auto task = open(ctx);
    const project::OpenOutcome outcome = co_await std::move(task);
    if (outcome == project::OpenOutcome::Loaded) tools::warmToolHost(ctx.id);
    co_return outcome;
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
    if (failure) std::rethrow_exception(failure);
  };
}

}  // namespace

std::unique_ptr<ProjectLayer> assembleProjectLayer(Engine& engine, std::shared_ptr<FsLike> fs,
                                                   ProjectsOptions overrides,
                                                   ChildrenExtension extendChildren) {
  auto layer = std::make_unique<ProjectLayer>();
  layer->clock = std::make_unique<project::AsioClock>(engine.editor().executor());
  project::ProjectRuntime runtime;
  runtime.editor = engine.editor().executor();
  runtime.files = project::FileWorker(&engine.workers());
  runtime.clock = layer->clock.get();
  project::installProjectRuntime(std::move(runtime));

  layer->documents = project::ProjectDocumentRegistry::create(
      [fs](const project::ProjectId& id) { return projectDirFor(*fs, id); },
      [fs, extendChildren](const project::ProjectId&) {
        project::ProjectChildren children;
        children.open = [fs](project::ChildContext ctx) -> Task<project::OpenOutcome> {
          const bool present = fs->exists(ctx.document->projectDir() + "/internals/project.json");
          co_return present ? project::OpenOutcome::Loaded : project::OpenOutcome::Failed;
        };
        children.dispose = [](project::ChildContext) -> Task<void> { co_return; };
        if (extendChildren) extendChildren(children);
        withToolHost(children);
        return children;
      },
      [fs](const project::ProjectId&) {
        project::ProjectDocumentOpts opts;
        opts.rearmTimelineSave = [fs](project::ProjectDocument& doc) {
          edit::rearmTimelinePersist(ProjectStoreAccess(doc.projectDir(), fs),
                                     doc.shared_from_this());
        };
        return opts;
      });
  auto documents = layer->documents;
  project::setOpenDocumentResolver(
      [documents](const project::ProjectId& id) { return documents->getAuthority(id); });

  overrides.fs = fs;
  overrides.documents = layer->documents;
  layer->area = registerProjectCommands(engine, std::move(overrides));
  engine.addAttachPublisher([&engine, store = layer->area->store] {
    engine.events().emit("projects_changed", store->state());
  });
  return layer;
}

}  // namespace rk::projects
