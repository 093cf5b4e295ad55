#include "projects/assembly.h"

#include "edit/engine.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "tools/data_root.h"
#include "tools/store/store.h"

namespace rk::projects {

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
