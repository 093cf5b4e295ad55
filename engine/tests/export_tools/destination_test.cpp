// Where an export goes: safe stems, the default name in Downloads that never replaces an earlier
// export, and the rules for an explicit path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "system/host_fs.h"
#include "tools/export/destination.h"
#include "tools/export/render_run.h"

namespace rk::exporting {
namespace {

namespace fs = std::filesystem;

// Checks how raw names become file stems, where an export goes by default or on request, and how
// staging and scratch names are formed. The fixture gives each of its tests a folder of its own,
// points HOME and XDG_CONFIG_HOME into it and builds a project there, so the lookup depends on
// what the test creates. The tests change files between calls and expect the next answer to follow
// the disk.
TEST(ExportStem, MakesASafeStemOrFallsBack) {
  // Folder parts go, with either kind of slash, and then one extension: "Holiday.final.mp4" keeps
  // ".final". Windows device names such as nul and COM3 fall back, as does a name with nothing
  // visible left.
  const std::pair<std::string, std::string> cases[] = {
      {"../../evil", "evil"},
      {"C:\\clips\\Holiday.final.mp4", "Holiday.final"},
      {"Café", "Café"},
      {"日本語の動画", "日本語の動画"},
      {"a<b>c:d\"e|f?g*h", "abcdefgh"},
      {"...hidden.", "hidden"},
      {"  spaced out  .mp4", "spaced out"},
      {"\xE2\x80\x8B\xE2\x80\x8F", "Fallback"},  // zero-width and direction marks only
      {"nul", "Fallback"},
      {"COM3.mp4", "Fallback"},
      {"", "Fallback"},
  };
  for (const auto& [raw, stem] : cases) EXPECT_EQ(exportStem(raw, "Fallback"), stem) << raw;
  // 80 code points at most; a character outside the basic plane is never cut in half.
  std::string emoji;
  // Each character takes four bytes, so 90 of them cut to 80 leave 320 bytes; a cut by bytes or
  // UTF-16 units would give another size.
  for (int i = 0; i < 90; ++i) emoji += "\xF0\x9F\x8E\xAC";
  EXPECT_EQ(exportStem(emoji, "F").size(), 80u * 4);
  // A trailing slash does not hide the folder's name, while the root has no name and gets the
  // fixed stem.
  EXPECT_EQ(defaultExportStem("/data/projects/Holiday/"), "Holiday");
  EXPECT_EQ(defaultExportStem("/"), "tavro-export");
}

struct DestinationTest : ::testing::Test {
  fs::path root;
  std::string projectDir;
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("rk-dest-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover export from an earlier run would turn "Holiday.mp4" into a numbered name.
    fs::remove_all(root);
    projectDir = (root / "projects/Holiday").string();
    fs::create_directories(projectDir + "/internals");
    // Made without a Downloads folder; a test that needs one adds it.
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root); }
  ProjectStoreAccess store() { return ProjectStoreAccess(projectDir, std::make_shared<HostFs>()); }
};

TEST_F(DestinationTest, DefaultNamesNeverReplaceAnEarlierExport) {
  // Without a Downloads folder the file stays in the project's cache.
  ExportDest d = exportDestination(store(), std::nullopt, std::nullopt);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.path, projectDir + "/internals/cache/exports/Holiday.mp4");

  fs::create_directories(root / "home/Downloads");
  // An output path of blanks counts as none given, so the result is still marked as defaulted.
  d = exportDestination(store(), std::nullopt, "   ");
  EXPECT_EQ(d.path, (root / "home/Downloads/Holiday.mp4").string());
  EXPECT_EQ(d.filename, "Holiday.mp4");
  EXPECT_TRUE(d.defaulted);
  std::ofstream(d.path) << "x";
  d = exportDestination(store(), std::nullopt, std::nullopt);
  EXPECT_EQ(d.filename, "Holiday 2.mp4");
  // A requested filename is reduced to its stem, so the folders are dropped and .mov becomes .mp4.
  d = exportDestination(store(), "../../Trip.mov", std::nullopt);
  EXPECT_EQ(d.filename, "Trip.mp4");
}

// A project's folder carries its id ("holiday_6da3e4"); its exports carry the name it was given.
TEST_F(DestinationTest, DefaultNameIsTheProjectsName) {
  // store() reads projectDir on each call, so reassigning it here is enough to switch projects.
  projectDir = (root / "projects/holiday_6da3e4").string();
  fs::create_directories(projectDir + "/internals");
  const fs::path record = projectDir + "/internals/project.json";
  struct Case {
    const char* recordText;  // nullptr: no record
    const char* filename;
  };
  // A slash in a project's name is removed rather than read as a folder separator: "AC/DC: live?"
  // gives "ACDC live". A name that cleans to nothing, is not a string or sits in an unreadable
  // record gives way to the folder's name.
  const Case cases[] = {
      {R"({"id":"holiday_6da3e4","name":"Holiday"})", "Holiday.mp4"},
      {R"({"name":"AC/DC: live?"})", "ACDC live.mp4"},
      {R"({"name":"..."})", "holiday_6da3e4.mp4"},
      {R"({"name":7})", "holiday_6da3e4.mp4"},
      {"{not json", "holiday_6da3e4.mp4"},
      {nullptr, "holiday_6da3e4.mp4"},
  };
  for (const Case& c : cases) {
    // Keeps the previous case's record from answering for the case that has none.
    fs::remove(record);
    if (c.recordText) std::ofstream(record) << c.recordText;
    EXPECT_EQ(exportDestination(store(), std::nullopt, std::nullopt).filename, c.filename)
        << (c.recordText ? c.recordText : "no record");
    EXPECT_EQ(freeDestinationIn(store(), (root / "home").string()).filename, c.filename);
    EXPECT_EQ(fs::exists(record), c.recordText != nullptr);  // read, never moved aside
  }
}

TEST_F(DestinationTest, ExplicitPathRules) {
  fs::create_directories(root / "clips");
  const std::string clips = (root / "clips").string();
  struct Case {
    std::string path, dest, error;
  };
  // An empty error marks a path that must be accepted. Backslashes become slashes, a missing
  // extension is added and an existing .MP4 keeps its case.
  const Case cases[] = {
      {"C:\\out.mp4", "C:/out.mp4", ""},
      {clips + "/cut", clips + "/cut.mp4", ""},
      {clips + "/cut.MP4", clips + "/cut.MP4", ""},
      {"/out", "/out.mp4", ""},
      {"out.mp4", "", "output_path must be an absolute path (got 'out.mp4')."},
      {clips, "",
       "output_path '" + clips + "' is a folder; include the filename, e.g. '" + clips +
           "/video.mp4'."},
      {clips + "/cut.mov", "", "mp4 exports must end in .mp4 (got '.mov')."},
      {"/nowhere/", "", "output_path '/nowhere/' has no filename."},
  };
  for (const auto& c : cases) {
    const ExportDest d = exportDestination(store(), std::nullopt, c.path);
    EXPECT_EQ(d.ok, c.error.empty()) << c.path;
    EXPECT_EQ(d.error, c.error) << c.path;
    if (d.ok) {
      EXPECT_EQ(d.path, c.dest) << c.path;
      EXPECT_FALSE(d.defaulted);
    }
  }
}

TEST(Staging, SiblingNamesKeepTheContainerAndNeverCollide) {
  // The staging name sits beside the destination, with a six-character tag after ".part-" and a
  // lower-case extension. The tag varies, so only the total length is compared.
  const std::string stage = stagingPathFor("/d/Cut.MP4");
  EXPECT_EQ(stage.rfind("/d/Cut.part-", 0), 0u);
  EXPECT_EQ(stage.substr(stage.size() - 4), ".mp4");
  EXPECT_EQ(stage.size(), std::string("/d/Cut.part-abcdef.mp4").size());
  // Case, slash direction and a trailing slash are evened out, so different spellings of one
  // destination give one key.
  EXPECT_EQ(normalizedDestKey("C:\\Out\\A.mp4/"), "c:/out/a.mp4");
  // Renders of concurrent jobs get scratch folders of their own, even within one millisecond.
  std::set<std::string> names;
  // The set drops repeats, so its size reaches 2000 only if no two names were equal.
  for (int i = 0; i < 2000; ++i) names.insert(scratchName());
  EXPECT_EQ(names.size(), 2000u);
  EXPECT_EQ(names.begin()->rfind("renderer/caps-", 0), 0u);
}

}  // namespace
}  // namespace rk::exporting
