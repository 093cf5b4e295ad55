// A real project folder with the speech and caption tools (and a suite's own families) registered,
// run through the tool registry with the program's own context over a runner whose binaries/ holds
// the system's ffmpeg and ffprobe and the recogniser stand-in as whisper-cli. The data root is a
// scratch folder whose models/ already holds a (fake) speech model, so nothing is downloaded.
#pragma once
#include <gtest/gtest.h>

#include "../media/project_fixture.h"
#include "contract/catalog.h"
#include "edit/engine.h"
#include "timeline/document_json.h"
#include "tools/caption/caption_tools.h"
#include "tools/host/native_context.h"
#include "tools/transcript/transcript_tools.h"
#include "tools/transcript/whisper_model.h"

namespace rk::testing {

// Every file under a folder, relative to it, sorted.
inline std::vector<std::string> filesUnder(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct ToolFixture : ProjectFixture {
  contract::ToolContract contract{h.executor(), []() -> Task<Json> { co_return Json::object(); },
                                  [](const std::string&) {}};
  tools::ClientToolRegistry registry{contract};
  std::shared_ptr<tools::ToolServices> services = std::make_shared<tools::ToolServices>();
  fs::path install;  // holds binaries/

  void SetUp() override {
    ProjectFixture::SetUp();
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    services->fs = fs;
    tools::registerTranscriptTools(registry);
    tools::registerCaptionTools(registry);
    registerMoreTools();
    install = scratch.path / "install";
    fs::create_directories(install / "binaries");
    for (const char* name : {"ffmpeg", "ffprobe"}) {
      fs::create_symlink(onPath(name), install / "binaries" / name);
    }
    fs::create_symlink(RK_WHISPER_STANDIN, install / "binaries" / "whisper-cli");
    fs::create_directories(transcript::whisperModelDir());
    writeFile(transcript::whisperModelPath("small"), "not really a model");
  }
  void TearDown() override {
    transcript::overrideModelSource(std::nullopt);
    ::unsetenv("WHISPER_STANDIN_LOG");
    ::unsetenv("WHISPER_STANDIN_FAIL");
    ProjectFixture::TearDown();
  }

  // The families a suite adds beside transcription and captions.
  virtual void registerMoreTools() {}

  tools::ToolContextPtr toolCtx() {
    auto c = tools::makeNativeContext("proj_abc123", dir, services);
    c->runner = std::make_shared<SidecarCommandRunner>(install);
    return c;
  }
  Json tool(const std::string& name, Json args) {
    return h.get(h.start(registry.run(name, std::move(args), toolCtx())));
  }

  // The open document (set by tests whose tools commit edits), or null.
  project::DocumentPtr doc;

  // The timeline: the file, and the open document's session when there is one.
  void writeTimeline(const Json& timeline) {
    writeFile(dir + "/internals/timeline.json", timeline.dump(2));
    if (doc) {
      EXPECT_TRUE(h.get(edit::replaceTimeline(store(), timeline::timelineFromJson(timeline))));
    }
  }
  timeline::Timeline currentTimeline() { return run(edit::loadTimeline(store())); }

  // A file placed in the project's library folder; answers its project-relative reference.
  std::string inLibrary(const std::string& name) {
    fs::create_directories(dir + "/library");
    return "library/" + name;
  }

  static Json track(const std::string& id, const std::string& kind, Json clips) {
    return Json{{"id", id}, {"kind", kind}, {"clips", std::move(clips)}};
  }
  static Json timelineOf(Json tracks, double fps = 30) {
    return Json{{"units", "frames"},
                {"canvas", {{"width", 320}, {"height", 240}, {"fps", fps}}},
                {"tracks", std::move(tracks)}};
  }
};

}  // namespace rk::testing
