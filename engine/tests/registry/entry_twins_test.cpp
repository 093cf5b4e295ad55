// projects.json is a stored file: a hand edit, a sync tool or a list merged from two machines can
// give two entries one id. Whatever the second entry names (another project's folder, the same
// folder again, a folder that is gone, a plain folder, a NUL, or a real second copy of the
// project), and wherever it stands in the list, every door acts on the project the user pointed
// at or refuses in one sentence: the other project, a sentinel tree outside the data folder and
// the project itself (unless it is what was deleted) stay byte for byte.
//
// The list's order and the doors' order are drawn from a seed (RK_IDENTITY_SEEDS=n runs n seeds;
// one by default). A failing case prints its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "lib/local_fs.h"
#include "run_loop.h"
#include "store/data_root.h"
#include "store/fake_fs.h"
#include "store/session.h"
#include "tools/registry/registry.h"

namespace rk {
namespace entry_twins {

const std::string kRoot = "/home/u/.local/share/ReelKite";
const std::string kProjects = kRoot + "/projects";
const std::string kRegistry = kRoot + "/projects.json";
const std::string kReal = "charlie_000003";
const std::string kOther = "alpha_000001";
const std::string kCopyDir = "/home/u/Films/charlie copy";

// What the second entry of the real project's id names.
enum class Twin { OtherProject, SameFolder, GoneFolder, PlainFolder, Nul, SecondCopy };

struct Shape {
  const char* name;
  Twin twin;
};

unsigned seedCount() {
  const char* env = std::getenv("RK_IDENTITY_SEEDS");
  const int n = env ? std::atoi(env) : 1;
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

class EntryTwinsTest : public ::testing::Test {
 protected:
  std::string dirOf(const std::string& id) { return kProjects + "/" + id; }

  void project(const std::string& dir, const std::string& id, const std::string& name) {
    fs->putFile(dir + "/internals/project.json",
                Json{{"id", id}, {"name", name}, {"schemaVersion", 1}}.dump(2));
    fs->putFile(dir + "/internals/timeline.json", "{}");
  }

  std::string twinPath(Twin twin) {
    switch (twin) {
      case Twin::OtherProject:
        return dirOf(kOther);
      case Twin::SameFolder:
        return dirOf(kReal) + "/";
      case Twin::GoneFolder:
        return "/media/usb/charlie";
      case Twin::PlainFolder:
        return "/home/u/sentinel";
      case Twin::Nul:
        return dirOf(kOther) + std::string(1, '\0') + "/../" + kReal;
      case Twin::SecondCopy:
        return kCopyDir;
    }
    return "";
  }

  // Two projects, a sentinel tree outside, and the list: the real entry, the twin and the other
  // project's entry in the seed's order.
  void layOut(Twin twin, std::mt19937& draw) {
    fs = std::make_shared<FakeFs>();
    registry = std::make_unique<ProjectRegistry>(kProjects, kRegistry, fs);
    project(dirOf(kReal), kReal, "Charlie");
    project(dirOf(kOther), kOther, "Alpha");
    fs->putFile("/home/u/sentinel/notes.txt", "SENTINEL");
    fs->putFile("/home/u/sentinel/d/deep.txt", "DEEP");
    if (twin == Twin::SecondCopy) project(kCopyDir, kReal, "Charlie");
    Json entries = Json::array({{{"id", kReal}, {"name", "Charlie"}, {"path", dirOf(kReal)}},
                                {{"id", kReal}, {"name", "Charlie twin"}, {"path", twinPath(twin)}},
                                {{"id", kOther}, {"name", "Alpha"}, {"path", dirOf(kOther)}}});
    std::vector<Json> order(entries.begin(), entries.end());
    std::shuffle(order.begin(), order.end(), draw);
    fs->putFile(
        kRegistry,
        Json{{"version", 1}, {"activeProjectId", nullptr}, {"projects", Json(order)}}.dump(2));
  }

  // Every file outside the real project's folder and the list itself, with its bytes.
  std::map<std::string, std::string> others(bool withReal = false) {
    std::map<std::string, std::string> out;
    for (const auto& path : fs->filePaths()) {
      if (path == kRegistry || path.rfind(kRoot + "/.trash", 0) == 0) continue;
      if (!withReal && path.rfind(dirOf(kReal) + "/", 0) == 0) continue;
      out[path] = fs->fileText(path);
    }
    return out;
  }

  void expectOneSentence(const std::string& text) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find(kRoot), std::string::npos) << text;
  }

  std::vector<std::pair<std::string, std::string>> listed() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : loop.run(registry->listLive())) {
      out.emplace_back(textOf(e, "id"), textOf(e, "name"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  long rowsOf(const std::string& id) {
    const auto rows = listed();
    return std::count_if(rows.begin(), rows.end(),
                         [&](const auto& row) { return row.first == id; });
  }

  testing::RunLoop loop;
  std::shared_ptr<FakeFs> fs;
  std::unique_ptr<ProjectRegistry> registry;
};

const Shape kShapes[] = {
    {"another project's folder", Twin::OtherProject},
    {"the same folder again", Twin::SameFolder},
    {"a folder that is gone", Twin::GoneFolder},
    {"a folder holding no project", Twin::PlainFolder},
    {"a path cut by a NUL", Twin::Nul},
};

// A twin that is not a second copy of the project: every door acts on the real project, the list
// shows it once, and only the real project goes when its row is deleted.
TEST_F(EntryTwinsTest, ATwinNamingAnythingButTheProjectNeverTakesItsPlace) {
  for (unsigned seed = 1; seed <= seedCount(); ++seed) {
    for (const auto& shape : kShapes) {
      for (int round = 0; round < 3; ++round) {
        std::mt19937 draw(seed * 131 + static_cast<unsigned>(round));
        SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed) + ", round " +
                     std::to_string(round));
        layOut(shape.twin, draw);
        const auto before = others();
        const std::string realRecord = fs->fileText(dirOf(kReal) + "/internals/project.json");

        // Open and the folder every door asks for: the real project's.
        EXPECT_EQ(loop.run(registry->dirFor(kReal)), dirOf(kReal));
        EXPECT_EQ(loop.run(registry->openProjectData(kReal))["data"]["name"], "Charlie");
        EXPECT_EQ(fs->fileText(dirOf(kReal) + "/internals/project.json"), realRecord);
        EXPECT_EQ(rowsOf(kReal), 1) << "the project is listed once";

        // Rename, as the projects store does it: the record, then the entries of the id.
        auto rename = [](Json& record) { record["name"] = "Renamed"; };
        loop.run(registry->updateProject(kReal, rename));
        loop.run(registry->updateRegistry([](Json& reg) {
          for (auto& e : reg["projects"]) {
            if (textOf(e, "id") == kReal) e["name"] = "Renamed";
          }
        }));
        EXPECT_EQ(rowsOf(kReal), 1);
        EXPECT_EQ(Json::parse(fs->fileText(dirOf(kReal) + "/internals/project.json"))["name"],
                  "Renamed");

        // A Duplicate copies the real project.
        const Json copy = loop.run(registry->duplicateProject(kReal, "Charlie copy"));
        EXPECT_TRUE(fs->hasFile(textOf(copy, "path") + "/internals/timeline.json"));
        loop.run(registry->deleteProject(textOf(copy, "id"), true));
        EXPECT_EQ(others(), before) << "nothing outside the real project changed";

        // A delete of a row the list no longer shows acts on nothing; the shown row's delete takes
        // the real project and nothing else. (Of two entries naming the same folder, the list
        // keeps the one first listed.)
        std::string shownPath;
        for (const auto& e : loop.run(registry->listLive())) {
          if (textOf(e, "id") == kReal) shownPath = textOf(e, "path");
        }
        const std::string stalePath =
            shownPath == dirOf(kReal) ? twinPath(shape.twin) : dirOf(kReal);
        const Json stale = loop.run(registry->deleteProject(kReal, false, stalePath));
        EXPECT_EQ(stale["deleted"], false);
        EXPECT_TRUE(fs->hasFile(dirOf(kReal) + "/internals/project.json"));
        const Json gone = loop.run(registry->deleteProject(kReal, false, shownPath));
        EXPECT_EQ(gone["deleted"], true);
        EXPECT_FALSE(fs->hasDir(dirOf(kReal)));
        EXPECT_EQ(others(), before);
        EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::string>>{{kOther, "Alpha"}}));
        reviveProjectDir(dirOf(kReal));
      }
    }
  }
}

// Two entries whose folders both hold the project: no door takes one of them by chance. Each is
// listed, open and the like refuse in one sentence, and a delete acts on the row pointed at only.
TEST_F(EntryTwinsTest, TwoFoldersHoldingTheProjectAreRefusedUntilTheUserDeletesOne) {
  for (unsigned seed = 1; seed <= seedCount(); ++seed) {
    for (const bool keepCopy : {false, true}) {
      std::mt19937 draw(seed);
      SCOPED_TRACE("seed " + std::to_string(seed) + (keepCopy ? ", copy kept" : ", real kept"));
      layOut(Twin::SecondCopy, draw);
      const auto before = others(true);
      EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::string>>{
                              {kOther, "Alpha"}, {kReal, "Charlie"}, {kReal, "Charlie twin"}}));
      const std::vector<std::string> refusals = {
          loop.error(registry->dirFor(kReal)),
          loop.error(registry->openProjectData(kReal)),
          loop.error(registry->duplicateProject(kReal, "x")),
          loop.error(registry->saveProjectAs(kReal, "/home/u/elsewhere")),
          loop.error(registry->deleteProject(kReal)),
      };
      for (const auto& text : refusals) {
        expectOneSentence(text);
        EXPECT_NE(text.find("more than one folder holding the project \"" + kReal + "\""),
                  std::string::npos)
            << text;
      }
      EXPECT_EQ(others(true), before);
      EXPECT_FALSE(fs->hasDir("/home/u/elsewhere"));

      const std::string dropped = keepCopy ? dirOf(kReal) : kCopyDir;
      const std::string kept = keepCopy ? kCopyDir : dirOf(kReal);
      EXPECT_EQ(loop.run(registry->deleteProject(kReal, false, dropped))["deleted"], true);
      EXPECT_FALSE(fs->hasDir(dropped));
      EXPECT_TRUE(fs->hasFile(kept + "/internals/project.json"));
      EXPECT_EQ(loop.run(registry->dirFor(kReal)), kept);
      EXPECT_EQ(fs->fileText(dirOf(kOther) + "/internals/project.json"),
                before.at(dirOf(kOther) + "/internals/project.json"));
      reviveProjectDir(dropped);
    }
  }
}

}  // namespace entry_twins
}  // namespace rk

namespace rk {
namespace entry_twins {

// On the real disk, one folder can be spelled many ways: through a link to the folder that holds
// the projects or to the project itself. Two entries naming one folder so are one project, listed
// once, opened, and never refused as two copies (a refusal whose advice, "delete the copy you
// don't want", would send the only copy to the trash).
TEST(EntryTwinsOnDisk, OneFolderSpelledThroughALinkIsOneProject) {
  namespace fsys = std::filesystem;
  const fsys::path root =
      fsys::temp_directory_path() / ("rk_twin_links_" + std::to_string(::getpid()));
  const fsys::path projects = root / "projects";
  const fsys::path real = projects / kReal;
  struct Spelling {
    const char* name;
    fsys::path link;
    fsys::path target;
    fsys::path spelled;
  } spellings[] = {
      {"a link to the projects folder", root / "via", projects, root / "via" / kReal},
      {"a link to the project folder", root / "charlie", real, root / "charlie"},
  };
  for (const auto& spelling : spellings) {
    for (const bool linkFirst : {false, true}) {
      SCOPED_TRACE(std::string(spelling.name) + (linkFirst ? ", listed first" : ", listed last"));
      fsys::remove_all(root);
      fsys::create_directories(real / "internals");
      std::ofstream(real / "internals/project.json")
          << Json{{"id", kReal}, {"name", "Charlie"}, {"schemaVersion", 1}}.dump(2);
      std::ofstream(real / "internals/timeline.json") << "{}";
      fsys::create_directory_symlink(spelling.target, spelling.link);
      Json entries =
          Json::array({{{"id", kReal}, {"name", "Charlie"}, {"path", real.string()}},
                       {{"id", kReal}, {"name", "Charlie"}, {"path", spelling.spelled}}});
      if (linkFirst) std::swap(entries[0], entries[1]);
      std::ofstream(root / "projects.json")
          << Json{{"version", 1}, {"activeProjectId", nullptr}, {"projects", entries}}.dump(2);

      testing::RunLoop loop;
      ProjectRegistry registry(projects.string(), (root / "projects.json").string(),
                               std::make_shared<LocalFs>());
      const std::string folder = loop.run(registry.dirFor(kReal));
      EXPECT_EQ(fsys::canonical(folder), fsys::canonical(real));
      EXPECT_EQ(loop.run(registry.openProjectData(kReal))["data"]["name"], "Charlie");
      const auto live = loop.run(registry.listLive());
      ASSERT_EQ(live.size(), 1u) << "the project is listed once";

      // The row no longer listed deletes nothing; the listed one takes what it names.
      const std::string shown = textOf(live.front(), "path");
      const std::string hidden = shown == real.string() ? spelling.spelled.string() : real.string();
      EXPECT_EQ(loop.run(registry.deleteProject(kReal, true, hidden))["deleted"], false);
      EXPECT_TRUE(fsys::exists(real / "internals/project.json"));
      EXPECT_EQ(loop.run(registry.deleteProject(kReal, true, shown))["deleted"], true);
      EXPECT_FALSE(fsys::exists(fsys::symlink_status(shown))) << "what the listed row names went";
      reviveProjectDir(real.string());
    }
  }
  fsys::remove_all(root);
}

}  // namespace entry_twins
}  // namespace rk
