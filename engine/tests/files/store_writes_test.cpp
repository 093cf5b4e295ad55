// The store's writers create folders inside a project folder, never the project folder itself:
// a folder moved away or unmounted while open must fail the write, not come back holding one file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "lib/atomic_write.h"
#include "store/fake_fs.h"
#include "store/session.h"
#include "store/store.h"

namespace rk {
namespace {

TEST(StoreWrites, NoWriterRecreatesAVanishedProjectFolder) {
  const std::string dir = "/p/film_a1b2c3";
  const Bytes bytes{1, 2, 3};
  struct Writer {
    std::string name;
    std::function<void(const ProjectStoreAccess&)> write;
  } writers[] = {
      {"text", [&](const auto& s) { s.writeProjectText(dir + "/internals/jobs/a.json", "{}"); }},
      {"bytes", [&](const auto& s) { s.writeBytes(dir + "/internals/cache/x/a.bin", bytes); }},
      {"bytes atomically",
       [&](const auto& s) { s.writeBytesAtomic(dir + "/library/media_a.bin", bytes); }},
      {"appended", [&](const auto& s) { s.appendBytes(dir + "/library/.incoming-a", bytes); }},
      {"copied", [&](const auto& s) { s.copyFile("/elsewhere/a.bin", dir + "/library/a.bin"); }},
      {"artifact", [&](const auto& s) { s.prepareArtifact("proxies/a.r3.mp4"); }},
      // What the import spools, the library's copies and the media helpers make first.
      {"folder", [&](const auto& s) { s.prepareFolder(dir + "/internals/cache/tmp"); }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    auto fs = std::make_shared<FakeFs>();
    fs->putFile("/elsewhere/a.bin", "abc");
    const ProjectStoreAccess store(dir, fs);
    EXPECT_ANY_THROW(w.write(store));
    EXPECT_FALSE(fs->hasDir(dir));

    fs->putDir(dir);
    w.write(store);
    EXPECT_TRUE(fs->hasDir(dir + "/internals") || fs->hasDir(dir + "/library"));
  }
}

// A folder is made inside a project only while it is there: not in one moved away, not in one
// deleted (still on disk while its trash step runs), and never as the project folder itself.
TEST(StoreWrites, FoldersAreMadeOnlyInsideAProjectThatIsThere) {
  const std::string dir = "/p/film_d4e5f6";
  auto fs = std::make_shared<FakeFs>();
  const ProjectStoreAccess store(dir, fs);
  for (const std::string folder : {dir, dir + "/library", dir + "/internals/cache/posters"}) {
    SCOPED_TRACE(folder);
    EXPECT_THROW(store.prepareFolder(folder), FsError);
    EXPECT_FALSE(fs->hasDir(dir));
  }
  fs->putDir(dir);
  markProjectDirDead(dir);
  EXPECT_THROW(store.prepareFolder(dir + "/library"), FsError);
  EXPECT_FALSE(fs->hasDir(dir + "/library"));
  reviveProjectDir(dir);
  store.prepareFolder(dir + "/internals/cache/posters");
  EXPECT_TRUE(fs->hasDir(dir + "/internals/cache/posters"));
  // Outside the project, folders are made as asked.
  store.prepareFolder("/elsewhere/exports");
  EXPECT_TRUE(fs->hasDir("/elsewhere/exports"));
}

// What a helper program made for a project (a poster, a proxy, a transcript) lands only while the
// session it was made for lasts: a close or a Save As in the meantime leaves the folder as it was.
TEST(StoreWrites, MadeFilesLandOnlyWhileTheirSessionLasts) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("rk-made-" + randomTempSuffix());
  // The helper programs write to the disk itself; the store's own file access is not asked.
  auto unused = std::make_shared<FakeFs>();
  const auto put = [](const fs::path& path, const char* text) { std::ofstream(path) << text; };
  const auto read = [](const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> ends = {
      {"nothing", [](const std::string&) {}},
      {"a close", [](const std::string& dir) { endProjectSession(dir); }},
      {"a Save As", [&](const std::string& dir) { markProjectDirMoved(dir, dir + "-moved"); }},
  };
  for (const auto& [what, end] : ends) {
    SCOPED_TRACE(what);
    const fs::path dir = root / ("p-" + randomTempSuffix());
    fs::create_directories(dir / "cache");
    put(dir / "cache/poster.jpg", "old");
    put(dir / "cache/poster.tmp-x.jpg", "new");
    const ProjectStoreAccess store(dir.string(), unused);
    end(dir.string());
    const bool live = what == "nothing";
    EXPECT_EQ(store.commitMadeFile((dir / "cache/poster.tmp-x.jpg").string(),
                                   (dir / "cache/poster.jpg").string()),
              live);
    EXPECT_EQ(read(dir / "cache/poster.jpg"), live ? "new" : "old");
    EXPECT_FALSE(fs::exists(dir / "cache/poster.tmp-x.jpg"));
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace rk
