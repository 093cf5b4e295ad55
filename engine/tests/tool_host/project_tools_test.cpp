// The project family, pack_project and read_file against real project folders in a throw-away
// data root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../project/harness.h"
#include "contract/catalog.h"
#include "lib/local_fs.h"
#include "project/document.h"
#include "project/open_documents.h"
#include "store/data_root.h"
#include "timeline/document_json.h"
#include "tools/host/artifacts.h"
#include "tools/host/native_context.h"
#include "tools/project_tools/pack_tools.h"
#include "tools/project_tools/project_tools.h"
#include "tools/registry/registry.h"

namespace rk::tools {
namespace {

namespace fsys = std::filesystem;
using project::testing::Harness;

// Each test gets a data root of its own: XDG_DATA_HOME points below home, and projectsRoot() and
// registryPath() follow it. Tools are called by name through the registry, the harness runs their
// coroutines to the end, and the checks then read either the JSON answer or the files left on
// disk.
struct ProjectToolsTest : ::testing::Test {
  fsys::path home;
  Harness h;
  std::shared_ptr<LocalFs> fs = std::make_shared<LocalFs>();
  // Members are built in the order they are declared, so h must stay above contract, which takes
  // its executor, and contract above registry.
  contract::ToolContract contract{h.executor(), []() -> Task<Json> { co_return Json::object(); },
                                  [](const std::string&) {}};
  ClientToolRegistry registry{contract};
  std::shared_ptr<ToolServices> services = std::make_shared<ToolServices>();
  // Null until openDocument() runs. The resolver looks at this member on each call, so a test can
  // go from no open document to an open one without registering anything again.
  project::DocumentPtr doc;

  ProjectToolsTest() {
    home = fsys::temp_directory_path() /
           ("rk_project_tools_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fsys::remove_all(home);
    fsys::create_directories(home / "data");
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    services->fs = fs;
    registerFileTools(registry);
    registerProjectTools(registry);
    registerPackTools(registry);
    // The resolver is set outside the fixture and captures this, so the destructor has to replace
    // it before the members go. It answers only for the id of doc; for other ids the tools see no
    // open project.
    project::setOpenDocumentResolver(
        [this](const project::ProjectId& id) { return doc && doc->id() == id ? doc : nullptr; });
  }
  ~ProjectToolsTest() override {
    project::setOpenDocumentResolver({});
    fsys::remove_all(home);
  }

  ProjectRegistry projects() const { return ProjectRegistry(projectsRoot(), registryPath(), fs); }
  // Creates the folder first, because the registry entry needs the id and dir that createProject()
  // returns. lastOpenedAt is a parameter so that a test can fix the order of the list.
  std::string makeProject(const std::string& name,
                          const std::string& lastOpenedAt = "2024-01-01T00:00:00.000Z") {
    const ProjectCanvas canvas;
    const Json created = h.get(h.start(projects().createProject(name, canvas)));
    const std::string id = textOf(created, "id");
    h.get(h.start(projects().registerEntry(
        Json{{"id", id}, {"name", name}, {"path", created["dir"]}, {"lastOpenedAt", lastOpenedAt}},
        false)));
    return id;
  }
  std::string dirOf(const std::string& id) const { return projectsRoot() + "/" + id; }
  ToolContextPtr ctxFor(const std::string& id) {
    return makeNativeContext(id, dirOf(id), services);
  }
  Json run(const std::string& tool, Json args, const ToolContextPtr& ctx) {
    return h.get(h.start(registry.run(tool, std::move(args), ctx)));
  }
  Json registryFile() const { return Json::parse(fs->readTextFile(registryPath())); }
  Json projectFile(const std::string& id) const {
    return Json::parse(fs->readTextFile(dirOf(id) + "/internals/project.json"));
  }
  // Opens the document with child steps that do nothing and report success at once. The project's
  // files must be in place before this call, since the document loads its timeline from them.
  void openDocument(const std::string& id) {
    project::ProjectChildren children;
    children.open = [](project::ChildContext) -> Task<project::OpenOutcome> {
      co_return project::OpenOutcome::Loaded;
    };
    children.dispose = [](project::ChildContext) -> Task<void> { co_return; };
    doc = project::ProjectDocument::create(id, dirOf(id), children, {});
    h.get(doc->open());
  }
  void write(const fsys::path& path, const std::string& text) {
    fsys::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

TEST_F(ProjectToolsTest, EveryToolRefusesWithoutAContext) {
  // The arguments are empty as well, so a tool that checked for required arguments before the
  // context would give another error and fail here.
  for (const auto& name : registry.names()) {
    EXPECT_EQ(run(name, Json::object(), nullptr),
              (Json{{"ok", false}, {"error", "client tool runtime not ready"}}))
        << name;
  }
}

TEST_F(ProjectToolsTest, NewProjectCreatesAndActivatesWithoutMovingTheCaller) {
  const std::string home_ = makeProject("Home base");
  auto ctx = ctxFor(home_);
  EXPECT_EQ(run("new_project", Json{{"name", "  "}}, ctx)["error"], "name is required");
  EXPECT_EQ(run("new_project", Json{{"name", "x"}, {"aspect_ratio", "3:7"}}, ctx)["error"],
            "unknown aspect_ratio '3:7' (use one of: 16:9, 9:16, 1:1, 4:3, 2.4:1, 9:14)");

  const Json made = run("new_project", Json{{"name", "Trailer"}}, ctx);
  ASSERT_EQ(made["ok"], true) << made.dump();
  EXPECT_EQ(made["canvas"], (Json{{"width", 1080}, {"height", 1920}, {"fps", 30}}));
  EXPECT_EQ(made["name"], "Trailer");
  EXPECT_NE(textOf(made, "note").find("This does NOT switch YOU"), std::string::npos);
  const std::string id = textOf(made, "id");
  EXPECT_TRUE(fsys::exists(dirOf(id) + "/internals/timeline.json"));
  // The new project becomes active in the registry while ctx stays on the old one, which is what
  // the note tells the caller.
  EXPECT_EQ(registryFile()["activeProjectId"], id);

  // A fractional rate is cut, not rounded: 24.9 gives 24, where rounding would give 25. The answer
  // and the project file have to agree on it.
  const Json wide =
      run("new_project", Json{{"name", "Wide"}, {"aspect_ratio", "16:9"}, {"fps", 24.9}}, ctx);
  EXPECT_EQ(wide["canvas"], (Json{{"width", 1920}, {"height", 1080}, {"fps", 24}}));
  EXPECT_EQ(projectFile(textOf(wide, "id"))["settings"]["canvas"]["fps"], 24);
}

TEST_F(ProjectToolsTest, ListProjectsNamesLiveProjectsNewestFirstAndNeverAPath) {
  const std::string a = makeProject("Alpha");
  const std::string b = makeProject("Beta", "2024-06-01T00:00:00.000Z");
  // The folder goes but the registry entry stays. Its date is the newest, so without the check for
  // a live folder it would come first in the list.
  fsys::remove_all(dirOf(makeProject("Gone", "2025-01-01T00:00:00.000Z")));
  h.get(h.start(projects().updateRegistry([b](Json& r) { r["activeProjectId"] = b; })));
  const Json listed = run("list_projects", Json::object(), ctxFor(a));
  ASSERT_EQ(listed["ok"], true);
  EXPECT_EQ(listed["active_project_id"], b);
  ASSERT_EQ(listed["projects"].size(), 2u);
  // Beta was last opened in June 2024 and Alpha in January, so Beta leads although Alpha was
  // registered first.
  EXPECT_EQ(listed["projects"][0]["id"], b);
  EXPECT_EQ(listed["projects"][1]["name"], "Alpha");
  EXPECT_EQ(listed.dump().find(projectsRoot()), std::string::npos);
}

TEST_F(ProjectToolsTest, OpenProjectResolvesIdsAndFolderPaths) {
  const std::string a = makeProject("Alpha");
  const std::string b = makeProject("Beta");
  auto ctx = ctxFor(a);
  // Two kinds of failure are kept apart. "My Project" breaks the id rule with its capitals and
  // space, and the unknown folder matches no project, so both are invalid; ghost_123456 is a
  // well-formed id that simply has no project.
  const struct {
    Json args;
    std::string error;
  } refusals[] = {
      {Json{{"project", " "}}, "project id or path is required"},
      {Json{{"project", "My Project"}}, "unknown or invalid project: My Project"},
      {Json{{"project", "ghost_123456"}}, "project not found: ghost_123456"},
      {Json{{"project", "/no/such/folder"}}, "unknown or invalid project: /no/such/folder"},
  };
  for (const auto& r : refusals) EXPECT_EQ(run("open_project", r.args, ctx)["error"], r.error);

  const Json opened = run("open_project", Json{{"project", dirOf(b)}}, ctx);
  EXPECT_EQ(opened, (Json{{"ok", true},
                          {"id", b},
                          {"name", "Beta"},
                          {"note",
                           "Set active. The current conversation continues on its own project; "
                           "the opened project resumes in a fresh session."}}));
  EXPECT_EQ(registryFile()["activeProjectId"], b);

  Json record = projectFile(a);
  record["schemaVersion"] = 9;
  fs->writeTextFile(dirOf(a) + "/internals/project.json", record.dump(2));
  EXPECT_EQ(run("open_project", Json{{"project", a}}, ctx)["error"],
            "project \"" + a +
                "\" was created by a newer version of ReelKite (project schema v9 > supported "
                "v1); update the app to open it.");
}

TEST_F(ProjectToolsTest, RenameAndDuplicateActOnTheCurrentProjectByDefault) {
  const std::string a = makeProject("Alpha");
  auto ctx = ctxFor(a);
  EXPECT_EQ(run("rename_project", Json{{"name", ""}}, ctx)["error"], "name is required");
  EXPECT_EQ(run("rename_project", Json{{"name", "X"}, {"project", "nope_000000"}}, ctx)["error"],
            "project not found: nope_000000");
  EXPECT_EQ(run("rename_project", Json{{"name", "Alpha 2"}}, ctx),
            (Json{{"ok", true}, {"id", a}, {"name", "Alpha 2"}}));
  // The name is stored both in the project file and in the registry, and a rename has to reach
  // both.
  EXPECT_EQ(projectFile(a)["name"], "Alpha 2");
  EXPECT_EQ(registryFile()["projects"][0]["name"], "Alpha 2");

  // The copy is named after the source's current name, so the rename above shows: "Alpha 2 copy",
  // not "Alpha copy".
  const Json copy = run("duplicate_project", Json::object(), ctx);
  ASSERT_EQ(copy["ok"], true) << copy.dump();
  EXPECT_EQ(copy["name"], "Alpha 2 copy");
  const std::string copyId = textOf(copy, "id");
  EXPECT_NE(copyId, a);
  EXPECT_TRUE(fsys::exists(dirOf(copyId) + "/internals/timeline.json"));
  EXPECT_EQ(registryFile()["activeProjectId"], copyId);
  EXPECT_EQ(run("duplicate_project", Json{{"name", "Named"}, {"project", a}}, ctx)["name"],
            "Named");
}

TEST_F(ProjectToolsTest, ProjectStateListsTheFirstSixtyLibraryItems) {
  const std::string a = makeProject("Alpha");
  Json clips = Json::array();
  // 75 rows are 15 more than the answer lists. Row 0 has a filename but no folder and row 1 the
  // reverse, so each field is seen once given and once missing.
  for (int i = 0; i < 75; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "media_%012d", i);
    Json row{{"id", id}, {"path", std::string("library/") + id + ".mp4"}, {"kind", "video"}};
    if (i == 0) row["filename"] = "intro.mp4";
    if (i == 1) row["folder"] = "b-roll";
    clips.push_back(row);
  }
  fs->writeTextFile(dirOf(a) + "/internals/library.json",
                    Json{{"version", 1}, {"clips", clips}}.dump());
  const Json state = run("get_project_state", Json::object(), ctxFor(a));
  ASSERT_EQ(state["ok"], true) << state.dump();
  EXPECT_EQ(state["project_id"], a);
  EXPECT_EQ(state["name"], "Alpha");
  EXPECT_EQ(state["canvas"], (Json{{"width", 1080}, {"height", 1920}, {"fps", 30}}));
  EXPECT_EQ(state["library"].size(), 60u);
  EXPECT_EQ(state["library_count"], 75);
  EXPECT_EQ(state["library_truncated"], "showing 60 of 75; use library_op list");
  EXPECT_EQ(state["library"][0], (Json{{"media_ref", "media_000000000000"},
                                       {"filename", "intro.mp4"},
                                       {"kind", "video"},
                                       {"folder", nullptr}}));
  // With no filename stored, the last part of the path stands in for it.
  EXPECT_EQ(state["library"][1]["filename"], "media_000000000001.mp4");
  EXPECT_EQ(state["library"][1]["folder"], "b-roll");
}

TEST_F(ProjectToolsTest, SettingsRescaleTheOpenTimelineAndFollowInTheProjectFile) {
  const std::string a = makeProject("Alpha");
  timeline::Timeline t = timeline::emptyTimeline(1080, 1920, 30);
  t.tracks = timeline::starterTracks();
  timeline::Clip clip;
  clip.id = "c1";
  clip.kind = "video";
  clip.media_ref = "media_aaaaaaaaaaaa";
  clip.source_in = 0;
  // At 30 frames a second, frames 15 to 45 run from 0.5 s to 1.5 s.
  clip.timeline_in = 15;
  clip.timeline_out = 45;
  t.tracks[0].clips.push_back(clip);
  // Has to be written before openDocument(), or the document would load the timeline the new
  // project came with.
  fs->writeTextFile(dirOf(a) + "/internals/timeline.json", timeline::writeTimelineText(t));

  auto ctx = ctxFor(a);
  // Without an open document the timeline cannot take the change.
  EXPECT_EQ(run("set_project_settings", Json{{"fps", 60}}, ctx)["error"],
            "set_project_settings: no open project for this store");

  openDocument(a);
  const Json done = run("set_project_settings", Json{{"fps", 60}}, ctx);
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["fps"], 60);
  const auto& live = doc->timeline()->current();
  // The factor is 60 / 30 = 2, so 15 becomes 30 and 45 becomes 90, and the clip keeps its place in
  // seconds.
  EXPECT_EQ(live.tracks[0].clips[0].timeline_in, 30);
  EXPECT_EQ(live.tracks[0].clips[0].timeline_out, 90);
  EXPECT_EQ(projectFile(a)["settings"]["canvas"],
            (Json{{"width", 1080}, {"height", 1920}, {"fps", 60}}));

  // A rate past the catalog's bound reaches the tool as the bound.
  EXPECT_EQ(run("set_project_settings", Json{{"fps", 500}}, ctx)["fps"], 120);
}

TEST_F(ProjectToolsTest, PackProjectWritesTheBundle) {
  const std::string a = makeProject("Trailer: v2/final");
  write(fsys::path(dirOf(a)) / "library/media_aaaaaaaaaaaa.mp4", "not really video");
  // The second clip is external and its file does not exist, so it has to end up under missing
  // without failing the pack.
  fs->writeTextFile(
      dirOf(a) + "/internals/library.json",
      Json{{"clips",
            {{{"id", "media_aaaaaaaaaaaa"}, {"path", "library/media_aaaaaaaaaaaa.mp4"}},
             {{"id", "media_bbbbbbbbbbbb"}, {"path", "/gone/b.mp4"}, {"external", true}}}}}
          .dump());
  const Json packed = run("pack_project", Json::object(), ctxFor(a));
  ASSERT_EQ(packed["ok"], true) << packed.dump();
  // The colon and the slash each become an underscore while spaces stay, so the project's name
  // yields one file name and no subfolder.
  EXPECT_EQ(baseName(textOf(packed, "path")), "Trailer_ v2_final.reelkite.zip");
  EXPECT_TRUE(fsys::exists(textOf(packed, "path")));
  // The count includes the missing clip, while the 16 bytes are the length of the one media file
  // found; the project's JSON files are not in them.
  EXPECT_EQ(packed["clips"], 2);
  EXPECT_EQ(packed["collected"], 0);
  EXPECT_EQ(packed["bytes"], 16);
  EXPECT_EQ(packed["missing"], (Json{{{"id", "media_bbbbbbbbbbbb"}, {"path", "/gone/b.mp4"}}}));
}

TEST_F(ProjectToolsTest, ReadFileStaysInsideTheProjectAfterResolvingLinks) {
  const std::string a = makeProject("Alpha");
  const std::string b = makeProject("Beta");
  const fsys::path dir = dirOf(a);
  // 200,005 one-byte letters and one é, which is two bytes in UTF-8: 200,006 characters but
  // 200,007 bytes.
  write(dir / "notes/long.txt", std::string(200'005, 'x') + "é");
  fsys::create_directory_symlink(dirOf(b), dir / "elsewhere");
  fsys::create_symlink(fsys::path(dirOf(b)) / "internals/project.json", dir / "peek.json");
  fsys::create_symlink(dir / "notes/long.txt", dir / "alias.txt");
  auto ctx = ctxFor(a);

  // Each way out has the same answer, whether by "..", an absolute path or a link, and the error
  // repeats the argument as given and not the link's target.
  const struct {
    std::string arg;
    std::string error;
  } refusals[] = {
      {"  ", "path_or_key is required"},
      {"../" + b + "/internals/project.json",
       "path escapes the project or is invalid: ../" + b + "/internals/project.json"},
      {dirOf(b) + "/internals/project.json",
       "path escapes the project or is invalid: " + dirOf(b) + "/internals/project.json"},
      {"elsewhere/internals/project.json",
       "path escapes the project or is invalid: elsewhere/internals/project.json"},
      {"peek.json", "path escapes the project or is invalid: peek.json"},
      // Whether a file exists behind the link is not given away either.
      {"elsewhere/internals/none.json",
       "path escapes the project or is invalid: elsewhere/internals/none.json"},
      {"internals/missing.json", "file not found: internals/missing.json"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(run("read_file", Json{{"path_or_key", r.arg}}, ctx)["error"], r.error) << r.arg;
  }

  const Json timelineFile = run("read_file", Json{{"path_or_key", "internals/timeline.json"}}, ctx);
  ASSERT_EQ(timelineFile["ok"], true) << timelineFile.dump();
  EXPECT_EQ(timelineFile["path"], "internals/timeline.json");
  EXPECT_EQ(timelineFile["content"], fs->readTextFile(dirOf(a) + "/internals/timeline.json"));
  EXPECT_EQ(timelineFile["truncated"], false);

  // A link that stays inside the project is fine; a long text is cut at 200,000 characters.
  const Json longText = run("read_file", Json{{"path_or_key", dirOf(a) + "/alias.txt"}}, ctx);
  // The path is relative to the project and names the link, not notes/long.txt behind it.
  EXPECT_EQ(longText["path"], "alias.txt");
  EXPECT_EQ(longText["truncated"], true);
  // The é counts as one, so characters and not bytes are counted.
  EXPECT_EQ(longText["total_chars"], 200'006);
  // size() counts bytes, which equals characters here because the é lies behind the cut and only x
  // is left.
  EXPECT_EQ(textOf(longText, "content").size(), 200'000u);
}

}  // namespace
}  // namespace rk::tools
