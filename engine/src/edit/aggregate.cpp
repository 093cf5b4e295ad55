/*
 * Collects a project's timeline, library catalog and project.json into one value. Each part is
 * read under its own catch with its own fallback, so one unreadable file does not cost the others.
 */
#include "edit/aggregate.h"

#include "edit/engine.h"
#include "project/open_documents.h"
#include "project/runtime.h"

namespace rk::edit {

Task<ProjectAggregate> projectAggregate(ProjectStoreAccess store) {
  ProjectAggregate out;
  out.projectDir = store.projectDir();
  auto doc = project::openDocumentByDir(store.projectDir());
  out.timelineSource = doc && doc->timeline() ? "memory" : "disk";

  bool loaded = false;
  try {
    // loadTimeline answers from the open document when it holds a timeline, which is how unsaved
    // edits get in.
    out.timeline = co_await loadTimeline(store);
    loaded = true;
  } catch (...) {
  }
  if (!loaded) out.timeline = timeline::emptyTimeline();

  auto& files = project::projectRuntime().files;
  try {
    // As the catalog's writers read it: one of the wrong shape is kept aside, never taken for a
    // catalog without clips.
    auto readCatalog = [store] {
      return store.readJson(joinPath({store.projectDir(), INTERNAL_DIR, "library.json"}),
                            emptyCatalog(), catalogShape);
    };
    out.library = co_await files.run(std::move(readCatalog));
  } catch (...) {
    out.library = emptyCatalog();
  }
  try {
    auto readProject = [store] {
      return Json::parse(
          store.readText(joinPath({store.projectDir(), INTERNAL_DIR, "project.json"})));
    };
    out.project = co_await files.run(std::move(readProject));
  } catch (...) {
    // Null covers a missing file as well as text that does not parse.
    out.project = nullptr;
  }
  co_return out;
}

}  // namespace rk::edit
