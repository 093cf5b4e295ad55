// The one-time data-folder move and its log records.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "lib/commands/data_folder.h"
#include "lib/commands/host_log.h"
#include "lib/commands/setup.h"
#include "mcp/mcp_state.h"

namespace rk::host::commands {
namespace {

namespace fs = std::filesystem;

// Checks how the data home's Tavro folder becomes ReelKite, what is logged on the way, and how the
// data home itself is found. The fixture gives a test an empty scratch folder and installs a
// logger that collects records, so a typical test builds folders, calls migrate_data_folder and
// then compares the disk and the records. Other tests drive the rename helper and the setup hook
// directly. The logger holds a pointer to the fixture, so TearDown clears it before the fixture is
// destroyed.
class DataFolderMove : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes running side by side out of each
    // other's folders. Leftovers under the same name are removed before use.
    base = fs::temp_directory_path() /
           ("rk-data-home-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    fs::create_directories(base);
    log::setLogger([this](const log::Record& record) {
      std::lock_guard lock(mu);
      records.push_back(record);
    });
  }
  void TearDown() override {
    log::clearLogger();
    fs::remove_all(base);
  }
  // The folder's own name is written into the file, so after a rename the text still tells which
  // folder the file came from.
  void makeFolder(const char* name, const char* file = "projects.json") {
    fs::create_directories(base / name);
    std::ofstream(base / name / file) << name;
  }
  void makeFile(const char* name) { std::ofstream(base / name) << "not a folder"; }
  std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path base;
  std::mutex mu;
  std::vector<log::Record> records;
};

TEST_F(DataFolderMove, OnlyTheLegacyFolderIsRenamedWithItsContents) {
  makeFolder("Tavro");
  fs::create_directories(base / "Tavro" / "projects" / "p1");
  migrate_data_folder(base);
  EXPECT_FALSE(fs::exists(base / "Tavro"));
  EXPECT_EQ(contents(base / "ReelKite" / "projects.json"), "Tavro");
  EXPECT_TRUE(fs::is_directory(base / "ReelKite" / "projects" / "p1"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Info);
  EXPECT_EQ(records[0].target, "reelkite_lib");
  EXPECT_EQ(records[0].message, "moved project data from Tavro to ReelKite");
}

TEST_F(DataFolderMove, AnExistingTargetOfAnyKindBlocksTheMove) {
  for (bool targetIsFile : {false, true}) {
    // SetUp runs once per test, not once per round, so each round empties the disk and the records
    // itself. Otherwise the second round would meet the first one's ReelKite folder and two
    // records.
    fs::remove_all(base);
    fs::create_directories(base);
    records.clear();
    makeFolder("Tavro");
    if (targetIsFile) {
      makeFile("ReelKite");
    } else {
      makeFolder("ReelKite", "mine.json");
    }
    migrate_data_folder(base);
    EXPECT_EQ(contents(base / "Tavro" / "projects.json"), "Tavro");
    EXPECT_EQ(fs::is_regular_file(base / "ReelKite"), targetIsFile);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message,
              "project data exists under both Tavro and ReelKite; leaving Tavro untouched");
  }
}

TEST_F(DataFolderMove, NothingToMoveLogsNothing) {
  migrate_data_folder(base);  // neither exists
  makeFolder("ReelKite");
  migrate_data_folder(base);  // only the current one
  fs::remove_all(base / "ReelKite");
  // ReelKite was removed just above, so the target name is free here and only the kind of Tavro
  // can stop the move.
  makeFile("Tavro");  // a file is no legacy folder
  migrate_data_folder(base);
  migrate_data_folder(std::nullopt);  // no data home at all
  EXPECT_TRUE(fs::is_regular_file(base / "Tavro"));
  EXPECT_FALSE(fs::exists(base / "ReelKite"));
  EXPECT_TRUE(records.empty());
}

TEST_F(DataFolderMove, ALinkToAFolderCountsAsTheLegacyFolder) {
  makeFolder("elsewhere");
  fs::create_directory_symlink(base / "elsewhere", base / "Tavro");
  migrate_data_folder(base);
  // The link itself is renamed, not the folder it points to, so the new name is still a link and
  // the file read through it says "elsewhere".
  EXPECT_TRUE(fs::is_symlink(base / "ReelKite"));
  EXPECT_EQ(contents(base / "ReelKite" / "projects.json"), "elsewhere");
}

TEST_F(DataFolderMove, AFailedRenameIsLoggedAndLeavesBothNamesAsTheyWere) {
  makeFolder("Tavro");
  // An immutable data home refuses the rename even to the superuser.
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  int flags = 0;
  // The current flags are read first and the immutable bit is added to them, so the other flags
  // survive. The short circuit means nothing is set when the open or the read fails.
  bool immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!immutable) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "this file system or user cannot make a folder immutable";
  }
  migrate_data_folder(base);
  // The bit is cleared before the first check, because ASSERT_EQ leaves the test on failure and
  // TearDown could not empty a folder that is still immutable.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);

  EXPECT_TRUE(fs::is_directory(base / "Tavro"));
  EXPECT_FALSE(fs::exists(base / "ReelKite"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(
      records[0].message,
      "could not move project data from Tavro to ReelKite: Operation not permitted (os error 1)");

  // The next start tries again.
  migrate_data_folder(base);
  EXPECT_TRUE(fs::is_directory(base / "ReelKite"));
}

TEST_F(DataFolderMove, ARenameWithoutTheNoReplaceFlagStillNeverReplaces) {
  // Both roads: the one-step rename, and the checked one a file system without it takes.
  for (bool oneStep : {true, false}) {
    fs::remove_all(base);
    fs::create_directories(base);
    makeFolder("Tavro");
    makeFolder("ReelKite", "mine.json");
    makeFile("file");
    EXPECT_EQ(renameWithoutReplacing(base / "Tavro", base / "ReelKite", oneStep), EEXIST);
    // A plain file in the way gives EEXIST too, on both roads, so a caller can treat every
    // occupied target alike.
    EXPECT_EQ(renameWithoutReplacing(base / "Tavro", base / "file", oneStep), EEXIST);
    EXPECT_EQ(contents(base / "ReelKite" / "mine.json"), "ReelKite");
    EXPECT_EQ(renameWithoutReplacing(base / "gone", base / "new", oneStep), ENOENT);
    // The order matters: the refused calls must have left Tavro in place, and the ENOENT call must
    // not have created "new", or this rename could not return 0.
    EXPECT_EQ(renameWithoutReplacing(base / "Tavro", base / "new", oneStep), 0);
    EXPECT_EQ(contents(base / "new" / "projects.json"), "Tavro");
  }
}

TEST_F(DataFolderMove, WithoutALoggerRecordsAreDroppedUnformatted) {
  log::clearLogger();
  EXPECT_FALSE(log::enabled(log::Level::Error));
  makeFolder("Tavro");
  migrate_data_folder(base);
  EXPECT_TRUE(fs::is_directory(base / "ReelKite"));
  EXPECT_TRUE(records.empty());
  // Doubled braces come out as single ones, and a bare {} counts from the first argument
  // regardless of the numbered ones before it, so it gives "a" here.
  EXPECT_EQ(log::formatTemplate("{0} and {1}; {0} {{x}} {}", {"a", "b"}), "a and b; a {x} a");
}

TEST_F(DataFolderMove, SetupHookMovesThenRegistersTheMcpStateOnce) {
  makeFolder("Tavro");
  ManagedState managed;
  setup_app(managed, base);
  EXPECT_TRUE(fs::is_directory(base / "ReelKite"));
  auto state = managed.get<mcp::McpState>();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->running->load()) << "the setup hook starts no server";
  // By now Tavro is gone and ReelKite exists, so the second call has nothing to move and shows
  // only what happens to a state already registered.
  setup_app(managed, base);
  EXPECT_EQ(managed.get<mcp::McpState>(), state) << "the first registration is kept";
}

TEST(DataHome, XdgDataHomeOrTheHomeDefault) {
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  // The values are copied because setenv may invalidate what getenv returned. Afterwards savedXdg
  // serves only as a null test, which tells an unset variable from an empty one.
  std::string xdg = savedXdg ? savedXdg : "";
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(defaultDataHome(), fs::path("/srv/data"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_DATA_HOME counts as unset, so the path is built from HOME instead.
  EXPECT_EQ(defaultDataHome(), fs::path("/home/someone/.local/share"));
  ::setenv("HOME", home.c_str(), 1);
  if (savedXdg) {
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace rk::host::commands
