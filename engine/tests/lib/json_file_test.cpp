// Documents kept aside: every distinct broken text read stays beside its file, however close
// together the reads come; and what the shared reader refuses to wait on.
#include "lib/json_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "lib/local_fs.h"

namespace rk {
namespace {

namespace fs = std::filesystem;

// Forty broken versions of one document read back to back, many within one millisecond (as two
// readers of one file on two threads do): moved aside when the text does not parse, copied aside
// when a member of the wrong type was put right in place. No kept copy takes another's name.
TEST(JsonFileTest, EveryBrokenTextReadIsKeptHoweverCloseTheReads) {
  const DocumentShape repairName = [](Json& value) {
    if (!value.contains("name") || value["name"].is_string()) return DocumentFit::Whole;
    value["name"] = "";
    return DocumentFit::Repaired;
  };
  const fs::path folder =
      fs::temp_directory_path() / ("rk_json_file_" + std::to_string(::getpid()));
  for (const bool parses : {false, true}) {
    SCOPED_TRACE(parses ? "copied aside" : "moved aside");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = (folder / "doc.json").string();
    LocalFs local;
    std::set<std::string> broken;
    for (int i = 0; i < 40; ++i) {
      const std::string text =
          parses ? R"({"name":)" + std::to_string(i) + "}" : "{ broken " + std::to_string(i);
      broken.insert(text);
      std::ofstream(path, std::ios::binary) << text;
      const DocumentRead read = readDocument(local, path, Json::object(), repairName);
      EXPECT_TRUE(read.odd && read.keptAside);
    }
    std::set<std::string> kept;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().rfind("doc.json.corrupt-", 0) != 0) continue;
      std::ifstream in(e.path(), std::ios::binary);
      kept.insert(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    EXPECT_EQ(kept, broken);
  }
  fs::remove_all(folder);
}

// A stored file that is a named pipe or a device is refused at once instead of holding the
// reading thread until a writer appears. A stand-in writer opens the pipe only while someone reads
// it, so a read that waited would end (with empty text) rather than hang the suite.
TEST(LocalFsReads, ASpecialFileIsRefusedNotWaitedOn) {
  const fs::path folder = fs::temp_directory_path() / ("rk_fifo_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "dir");
  const std::string pipe = (folder / "project.json").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::yield();
    }
  });
  LocalFs local;
  for (const std::string& path : {pipe, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    try {
      local.readTextFile(path);
      ADD_FAILURE() << "read as text";
    } catch (const FsError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": not a regular file");
    }
    EXPECT_THROW(local.readBytes(path), FsError);
  }
  done = true;
  writer.join();
  // A folder keeps its own refusal; a plain file still reads.
  try {
    local.readTextFile((folder / "dir").string());
    ADD_FAILURE() << "read a folder";
  } catch (const FsError& e) {
    EXPECT_EQ(e.osError(), EISDIR);
  }
  std::ofstream(folder / "plain.json") << "{}";
  EXPECT_EQ(local.readTextFile((folder / "plain.json").string()), "{}");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace rk
