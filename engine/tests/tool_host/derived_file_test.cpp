// A derived file lands whole or not at all: whatever the producer does (fail after writing part
// of it, write nothing, throw), nothing is left under the cached name or the temporary one.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>

#include "lib/local_fs.h"
#include "tools/host/ffmpeg_output.h"

namespace rk::tools {
namespace {

namespace fs = std::filesystem;

// Checks produceFile against real files in a temporary folder: a producer callback is handed a
// temporary path, and the result code plus a listing of the destination's folder show whether the
// tile landed. The table covers producers that return, the block after it one that throws, and the
// second test a project folder that does not exist. The listing helper ignores directory errors,
// so a missing folder reads as empty.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  return out;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(DerivedFile, LandsWholeOrLeavesNothing) {
  const fs::path dir = fs::temp_directory_path() / ("rk-derived-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const ProjectStoreAccess store(dir.string(), std::make_shared<LocalFs>());
  const std::string dest = (dir / "cache" / "tile_0.png").string();
  struct Case {
    const char* name;
    std::function<CommandResult(const std::string&)> produce;
    bool landed;
  };
  const std::vector<Case> cases = {
      {"fails after writing part",
       [](const std::string& tmp) {
         write(tmp, "partial");
         return CommandResult{1, "", "killed"};
       },
       false},
      {"succeeds without writing",
       [](const std::string&) {
         // A zero exit code is not enough: with no file at the temporary path, the caller must get
         // a nonzero code.
         return CommandResult{0, "", ""};
       },
       false},
      {"succeeds with an empty file",
       [](const std::string& tmp) {
         // A file of zero bytes counts as no output, so this success is also turned into a
         // failure.
         write(tmp, "");
         return CommandResult{0, "", ""};
       },
       false},
      {"completes",
       [](const std::string& tmp) {
         EXPECT_EQ(fs::path(tmp).extension(), ".png") << "the producer may pick its format by name";
         write(tmp, "whole");
         return CommandResult{0, "", ""};
       },
       true},
  };
  for (const auto& c : cases) {
    // Each case starts without the cache folder, so produceFile has to create it before the
    // producer can write there.
    fs::remove_all(dir / "cache");
    const CommandResult r = produceFile(store, dest, c.produce);
    EXPECT_EQ(r.code == 0, c.landed) << c.name;
    // Comparing the full listing also catches a leftover under the temporary name, which a check
    // for tile_0.png alone would miss.
    EXPECT_EQ(filesIn(fs::path(dest).parent_path()),
              c.landed ? std::vector<std::string>{"tile_0.png"} : std::vector<std::string>{})
        << c.name;
  }

  fs::remove_all(dir / "cache");
  // The producer's exception reaches the caller, but only after the partial file has been removed.
  EXPECT_THROW(produceFile(store, dest,
                           [](const std::string& tmp) -> CommandResult {
                             write(tmp, "partial");
                             throw std::runtime_error("stopped");
                           }),
               std::runtime_error);
  EXPECT_TRUE(filesIn(fs::path(dest).parent_path()).empty());
  fs::remove_all(dir);
}

// A project folder moved away is not brought back to hold a derived file: nothing runs and the
// answer says why.
TEST(DerivedFile, IsNotMadeInAProjectFolderThatIsGone) {
  const fs::path dir =
      fs::temp_directory_path() / ("rk-derived-gone-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // The folder is only named here and never created, which stands for a project that has moved
  // away.
  const ProjectStoreAccess store(dir.string(), std::make_shared<LocalFs>());
  bool ran = false;
  const CommandResult r =
      produceFile(store, (dir / "cache" / "tile_0.png").string(), [&](const std::string&) {
        ran = true;
        return CommandResult{0, "", ""};
      });
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.stderr, "the project folder \"" + dir.filename().string() + "\" no longer exists");
  EXPECT_FALSE(ran);
  // Creating the cache folder with its parents would have brought the project folder back; this
  // catches that.
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace rk::tools
