// A real project folder in a scratch directory, with the project runtime driven from the test's
// thread (file work inline), a store over the desktop file access (streaming probe included) and
// the helper-program runner over the system's ffmpeg.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "../project/harness.h"
#include "media_files.h"
#include "project/document.h"
#include "project/open_documents.h"
#include "system/host_fs.h"
#include "timeline/document_json.h"
#include "tools/import/register.h"
#include "tools/import/tool_context.h"
#include "tools/library/catalog.h"

namespace rk::testing {

struct ProjectFixture : ::testing::Test {
  project::testing::Harness h;
  ScratchDir scratch;
  SystemHelpers helpers;
  SidecarCommandRunner runner = helpers.runner();
  std::shared_ptr<HostFs> fs = std::make_shared<HostFs>();
  std::string dir;
  std::string media;                 // the user's own files, outside the project
  std::vector<std::string> changed;  // library_changed notifications

  void SetUp() override {
    dir = scratch / "projects/proj_abc123";
    media = scratch / "home";
    std::filesystem::create_directories(dir + "/internals");
    std::filesystem::create_directories(media);
    timeline::Timeline seed = timeline::emptyTimeline(1280, 720, 30);
    seed.tracks = timeline::starterTracks();
    writeFile(dir + "/internals/timeline.json", timeline::writeTimelineText(seed));
    import::setLibraryListener([this](const std::string& d) { changed.push_back(d);
  });
} void TearDown() override {
  import::setLibraryListener({});
  project::setOpenDocumentResolver({});
}

ProjectStoreAccess store() const {
  return ProjectStoreAccess(dir, fs);
}
import::MediaToolContext ctx() { return import::MediaToolContext{store(), &runner, nullptr, {}};
}  // namespace rk::testing

template <class T>
T run(Task<T> task) {
  return h.get(h.start(std::move(task)));
}
void run(Task<void> task) {
  h.get(h.start(std::move(task)));
}

Json catalog() {
  return library::readCatalog(store());
}
Json row(const std::string& id) {
  const Json c = catalog();
  const Json* r = library::findRow(c, id);
  return r ? *r : Json(nullptr);
}
std::vector<std::string> libraryFiles() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/library", ec)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An open document for the project, as the registry would hold it.
project::DocumentPtr openDocument() {
  project::ProjectChildren children;
  children.open = [](project::ChildContext) -> Task<project::OpenOutcome> {
    co_return project::OpenOutcome::Loaded;
  };
  children.dispose = [](project::ChildContext) -> Task<void> { co_return; };
  auto doc = project::ProjectDocument::create(baseName(dir), dir, children, {});
  auto opened = doc->open();
  h.settle();
  project::setOpenDocumentResolver(
      [doc](const project::ProjectId& id) { return doc->id() == id ? doc : nullptr; });
  return doc;
}
}
;

}  // namespace rk::testing
