/*
 * Probes real files and checks the id, size and leading bytes that come back, the progress
 * messages sent on the way, and the refusal of paths that are not regular files. Sparse files make
 * sizes of hundreds of megabytes cheap enough to test the exact points where progress reporting
 * changes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/native/native_commands.h"

namespace rk::host {
namespace {

namespace fs = std::filesystem;

struct ProbeFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("rk-probe-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // A sparse file of the given size reads as zeros without using disk.
  fs::path sized(std::uint64_t size) {
    const auto p = dir / ("f" + std::to_string(size));
    // The file has to exist before resize_file can extend it.
    std::ofstream(p).close();
    fs::resize_file(p, size);
    return p;
  }
};

TEST_F(ProbeFixture, HashHeadAndSize) {
  const auto empty = sized(0);
  Json r = probe_media_file(Json{{"path", empty.string()}, {"headBytes", 65536}, {"onProgress", 3}},
                            [](const Json&) { FAIL() << "no progress for an empty file"; });
  EXPECT_EQ(r.dump(), R"({"id12":"e3b0c44298fc","size":0,"head":[]})");

  const auto abc = dir / "abc";
  std::ofstream(abc) << "abc";
  // headBytes is an upper limit: 65536 are asked for, three exist, three are returned. Comparing
  // the dumped text also fixes the order of the members.
  EXPECT_EQ(probe_media_file(Json{{"path", abc.string()}, {"headBytes", 65536}}, {}).dump(),
            R"({"id12":"ba7816bf8f01","size":3,"head":[97,98,99]})");
  EXPECT_EQ(probe_media_file(abc.string(), 2, {}).head, (Bytes{'a', 'b'}));
  EXPECT_TRUE(probe_media_file(abc.string(), 0, {}).head.empty());
}

TEST_F(ProbeFixture, ProgressThresholds) {
  struct Case {
    std::uint64_t size;
    std::size_t messages;
    std::uint64_t first, last;
  };
  // The step is 8388608 bytes (8 MiB) or a hundredth of the size, whichever is larger. At
  // 104857600 bytes, 12 steps fit, so the last message says 100663296, not the total. At 838860900
  // the hundredth is 8388609, one byte over 8 MiB, so the first message comes at 9 MiB; 88 such
  // strides reach 792 MiB and the end of the file gives the 89th.
  const std::vector<Case> cases = {
      {8388607, 0, 0, 0},
      {8388608, 1, 8388608, 8388608},
      {8388609, 1, 8388608, 8388608},
      {104857600, 12, 8388608, 100663296},
      {838860899, 100, 8388608, 838860800},
      {838860900, 89, 9437184, 838860900},
  };
  for (const auto& c : cases) {
    const auto path = sized(c.size);
    std::vector<ProbeProgress> seen;
    const MediaProbe probe =
        probe_media_file(path.string(), 16, [&](const ProbeProgress& p) { seen.push_back(p); });
    fs::remove(path);
    EXPECT_EQ(probe.size, c.size);
    ASSERT_EQ(seen.size(), c.messages) << c.size;
    if (!seen.empty()) {
      EXPECT_EQ(seen.front().read, c.first) << c.size;
      EXPECT_EQ(seen.back().read, c.last) << c.size;
      EXPECT_EQ(seen.front().total, c.size);
    }
  }
  // A hundredth of 1073741824 is 10737418.24, rounded down.
  EXPECT_EQ(probeProgressStep(1073741824), 10737418u);
}

TEST_F(ProbeFixture, RefusesWhatIsNotARegularFile) {
  // Opening a pipe for reading normally blocks until a writer appears, so a probe that did so
  // would hang here instead of failing.
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& p : {dir, fifo}) {
    try {
      probe_media_file(p.string(), 16, {});
      FAIL() << p;
    } catch (const CommandFailure& e) {
      EXPECT_EQ(std::string(e.what()), p.string() + ": not a regular file, so it cannot be probed");
    }
  }
  try {
    probe_media_file((dir / "missing").string(), 16, {});
    FAIL();
  } catch (const CommandFailure& e) {
    EXPECT_EQ(std::string(e.what()),
              (dir / "missing").string() + ": No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace rk::host
