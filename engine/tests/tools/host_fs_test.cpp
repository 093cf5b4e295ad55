/*
 * Runs HostFs against the real disk in a temporary folder made for each test. One test puts
 * ProjectStoreAccess on top of it and goes through writes, a media probe with progress and a
 * failing read; the other calls HostFs directly to move a file between two volumes, and skips
 * where there is only one.
 */
#include "system/host_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "store/store.h"

namespace rk {
namespace {

namespace fs = std::filesystem;

struct HostFsFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("rk-hostfs-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
};

TEST_F(HostFsFixture, StoreOverTheRealDiskWritesAtomicallyAndProbesWithProgress) {
  std::vector<std::string> progressPaths;
  auto host = std::make_shared<HostFs>([&](const std::string& path, std::uint64_t, std::uint64_t) {
    progressPaths.push_back(path);
  });
  ProjectStoreAccess store(dir.string(), host);
  const std::string timeline = (dir / "internals" / "timeline.json").string();
  ASSERT_TRUE(store.writeProjectText(timeline, "{\"v\":1}"));
  ASSERT_TRUE(store.writeTextAtomic(timeline, "{\"v\":2}"));
  std::ifstream in(timeline);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{\"v\":2}");
  // The second write replaced the first and left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "internals"), fs::directory_iterator()), 1);

  const std::string media = (dir / "library" / "big.bin").string();
  fs::create_directories(dir / "library");
  std::ofstream(media).close();
  // Grows the empty file to 9 MiB without writing the data; the probe gives the full size but only
  // 65,536 bytes as head.
  fs::resize_file(media, 9 * 1024 * 1024);
  const auto probe = store.probeMedia(media);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->size, 9u * 1024 * 1024);
  EXPECT_EQ(probe->head.size(), 65536u);
  EXPECT_EQ(progressPaths, std::vector<std::string>{media});  // one report, keyed by the path

  // A folder that exists but cannot be listed by anyone else is still readable here; a file
  // that is really unreadable (a folder in place of JSON) is an error, not a missing file.
  fs::create_directories(dir / "internals" / "project.json");
  EXPECT_THROW(store.readJson((dir / "internals" / "project.json").string(), Json::object()),
               FsError);
}

TEST_F(HostFsFixture, RenameOntoAnotherVolumeCommitsByCopy) {
  const fs::path other = "/dev/shm";
  struct stat a, b;
  // Different st_dev values mean separate file systems, where a plain rename() fails with EXDEV
  // and the content has to be copied.
  if (::stat(dir.c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second volume here";
  }
  HostFs host;
  std::ofstream(dir / "stage.mp4") << "staged";
  const fs::path dest = other / ("rk-hostfs-" + std::to_string(::getpid()) + "/out.mp4");
  fs::create_directories(dest.parent_path());
  // Something must already be at the target, to show that it is replaced.
  std::ofstream(dest) << "older export";
  host.rename((dir / "stage.mp4").string(), dest.string());
  EXPECT_FALSE(fs::exists(dir / "stage.mp4"));
  std::ifstream in(dest);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "staged");
  // This folder lies outside dir, so TearDown() does not remove it.
  fs::remove_all(dest.parent_path());
}

}  // namespace
}  // namespace rk
