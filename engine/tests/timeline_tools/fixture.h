// A real project folder with an open document, a tool host over it running the timeline family,
// the program's own helper-program runner, and media made with ffmpeg's lavfi sources once per
// test program. File work runs inline and the clock is fake, so autosave is driven by advance().
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../project/harness.h"
#include "contract/catalog.h"
#include "edit/engine.h"
#include "edit_session/rules.h"
#include "lib/local_fs.h"
#include "project/document.h"
#include "project/open_documents.h"
#include "system/sidecar_runner.h"
#include "timeline/document_json.h"
#include "timeline/helpers.h"
#include "timeline/shape.h"
#include "tools/host/host.h"
#include "tools/timeline/timeline_tools.h"

namespace rk::tools::testing {

namespace fsys = std::filesystem;
using project::testing::Harness;

inline fsys::path mediaCache() {
  return fsys::temp_directory_path() / ("rk_timeline_media_" + std::to_string(::getpid()));
}

inline void ffmpeg(const std::string& args, const fsys::path& out) {
  const std::string cmd = "ffmpeg -v error -y " + args + " '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The media every test folder gets under library/: a 10 s picture with sound, solid-colour
// clips with sound, a sound-only MP4, a still and a subtitle file.
inline void makeMedia() {
  const auto dir = mediaCache();
  if (fsys::exists(dir / "done")) return;
  fsys::create_directories(dir);
  ffmpeg(
      "-f lavfi -i testsrc=s=160x90:r=30:d=10 -f lavfi -i sine=f=440:d=10 -c:v libx264 "
      "-pix_fmt yuv420p -c:a aac -shortest",
      dir / "clip.mp4");
  for (const char* colour : {"red", "blue", "lime"}) {
    ffmpeg(std::string("-f lavfi -i color=c=") + colour +
               ":s=160x90:r=30:d=4 -f lavfi -i sine=f=330:d=4 -c:v libx264 -pix_fmt yuv420p "
               "-c:a aac -shortest",
           dir / (std::string(colour) + ".mp4"));
  }
  ffmpeg("-f lavfi -i sine=d=4 -c:a aac", dir / "tone.mp4");
  ffmpeg("-f lavfi -i color=c=white:s=64x64 -frames:v 1", dir / "still.png");
  // A JPEG's container reports one frame's length; a HEIC name is an image the timeline's own
  // extension list does not know.
  ffmpeg("-f lavfi -i color=c=white:s=64x64 -frames:v 1", dir / "still.jpg");
  fsys::copy_file(dir / "still.jpg", dir / "photo.heic", fsys::copy_options::overwrite_existing);
  std::ofstream(dir / "subs.srt") << "1\n00:00:00,000 --> 00:00:01,000\nhi\n";
  std::ofstream(dir / "done") << "1";
}

struct TimelineToolsTest : ::testing::Test {
  Harness h;
  fsys::path home;
  std::string dir;
  std::shared_ptr<LocalFs> fs = std::make_shared<LocalFs>();
  contract::ToolContract contract{h.executor(), []() -> Task<Json> { co_return Json::object(); },
                                  [](const std::string&) {}};
  std::shared_ptr<ClientToolRegistry> registry = std::make_shared<ClientToolRegistry>(contract);
  project::DocumentPtr doc;
  ToolHostPtr host;

  static void SetUpTestSuite() { makeMedia(); }

  void SetUp() override {
    // An open document is found by its folder: the id is the folder name, keys are lower case.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    home = fsys::temp_directory_path() /
           ("rk_timeline_tools_" + std::to_string(::getpid()) + "_" + name);
    fsys::remove_all(home);
    dir = (home / "proj").string();
    fsys::create_directories(home / "proj" / "internals");
    fsys::create_directories(home / "proj" / "library");
    for (const auto& entry : fsys::directory_iterator(mediaCache())) {
      if (entry.path().filename() != "done")
        fsys::copy_file(entry.path(), home / "proj" / "library" / entry.path().filename());
    }
    // The packaged helpers are the system's ffmpeg and ffprobe.
    fsys::create_directories(home / "install" / "binaries");
    for (const char* bin : {"ffmpeg", "ffprobe"})
      fsys::create_symlink(std::string("/usr/bin/") + bin, home / "install" / "binaries" / bin);
    seed(timeline::emptyTimeline(320, 180, 30));
    registerTimelineTools(*registry);
    doc = openDocument();
    project::setOpenDocumentResolver(
        [this](const project::ProjectId& id) { return doc && doc->id() == id ? doc : nullptr; });
    host =
        ToolHost::create(doc->id(), registry,
                         [this](project::ProjectId id) -> Task<std::shared_ptr<ClientToolContext>> {
                           auto ctx = std::make_shared<ClientToolContext>(id, store());
                           ctx->runner = std::make_shared<SidecarCommandRunner>(home / "install");
                           co_return ctx;
                         });
    h.get(host->ready());
  }
  void TearDown() override {
    project::setOpenDocumentResolver({});
    edit::restoreTimelineRules();
    fsys::remove_all(home);
  }

  void seed(timeline::Timeline t) {
    if (t.tracks.empty()) t.tracks = timeline::starterTracks();
    std::ofstream(dir + "/internals/timeline.json") << timeline::writeTimelineText(t);
  }

  project::DocumentPtr openDocument() {
    project::ProjectChildren children;
    children.open = [](project::ChildContext) -> Task<project::OpenOutcome> {
      co_return project::OpenOutcome::Loaded;
    };
    children.dispose = [](project::ChildContext) -> Task<void> { co_return; };
    project::ProjectDocumentOpts opts;
    opts.rearmTimelineSave = [this](project::ProjectDocument& d) {
      edit::rearmTimelinePersist(store(), d.shared_from_this());
    };
    auto d = project::ProjectDocument::create("proj", dir, children, opts);
    auto opened = d->open();
    h.settle();
    return d;
  }

  ProjectStoreAccess store() const { return ProjectStoreAccess(dir, fs); }
  Json run(const std::string& tool, Json args) {
    return h.get(h.start(host->run(tool, std::move(args))));
  }
  // The refusal text of a call, "" when it succeeded.
  std::string refusalOf(const std::string& tool, Json args) {
    const Json r = run(tool, std::move(args));
    if (r.value("ok", false)) return "";
    return r.value("error", std::string("<no error>"));
  }
  timeline::Timeline current() { return h.get(h.start(edit::loadTimeline(store()))); }
  // timeline.json as saved, after the autosave had its time.
  Json saved() {
    h.advance(10'000);
    std::ifstream in(dir + "/internals/timeline.json");
    return Json::parse(in);
  }
  const timeline::Clip* clip(const timeline::Timeline& t, const std::string& id) {
    for (const auto& track : t.tracks)
      for (const auto& c : track.clips)
        if (c.idText() == id) return &c;
    return nullptr;
  }
};

}  // namespace rk::tools::testing
