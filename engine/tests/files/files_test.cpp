/*
 * Checks how a project folder becomes a file tree and then the library view shown to the user.
 * walkProjectDir reads the folder itself within a node budget and a depth limit, while
 * listProjectFiles gives the contents of the library folder without that outer level. Given a
 * store, the view also merges in the media linked from library.json. The tests fill a FakeFs first
 * and then compare names, order and paths.
 */
#include "lib/files.h"

#include <gtest/gtest.h>

#include "store/fake_fs.h"
#include "store/store.h"

namespace rk {
namespace {

const std::string kDir = "/p/film_a1b2c3";

std::vector<std::string> names(const std::vector<FileNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

TEST(ProjectFiles, ShowsOnlyTheVisibleLibraryFoldersFirst) {
  FakeFs fs;
  fs.putFile(kDir + "/library/a.mp4", "");
  fs.putFile(kDir + "/library/.hidden", "");
  fs.putFile(kDir + "/library/library.json", "");
  fs.putFile(kDir + "/library/B.wav", "");
  fs.putFile(kDir + "/library/clips/c.mov", "");
  fs.putFile(kDir + "/internals/project.json", "{}");
  fs.putFile(kDir + "/notes.txt", "");

  const auto tree = walkProjectDir(fs, kDir);
  ASSERT_EQ(names(tree), std::vector<std::string>{"library"});
  // Folders come first, then names compared without regard to case: plain byte order would put
  // B.wav before a.mp4.
  EXPECT_EQ(names(tree[0].children), (std::vector<std::string>{"clips", "a.mp4", "B.wav"}));
  EXPECT_EQ(tree[0].children[0].children[0].path, "library/clips/c.mov");

  const auto view = listProjectFiles(fs, kDir, {});
  EXPECT_EQ(names(view), (std::vector<std::string>{"clips", "a.mp4", "B.wav"}));
  EXPECT_EQ(view[1].path, "library/a.mp4");
}

TEST(ProjectFiles, StopsAtTheNodeBudgetAndTheDepthLimit) {
  FakeFs fs;
  for (int i = 0; i < 5000; ++i) fs.putFile(kDir + "/library/f" + std::to_string(i), "");
  std::size_t total = 0;
  // A std::function is used because the lambda calls itself by name.
  std::function<void(const std::vector<FileNode>&)> count = [&](const auto& nodes) {
    for (const auto& n : nodes) {
      ++total;
      count(n.children);
    }
  };
  count(walkProjectDir(fs, kDir));
  EXPECT_EQ(total, kMaxWalkNodes);  // the library folder and 3,999 files

  FakeFs deep;
  std::string path = kDir + "/library";
  for (int d = 1; d <= 10; ++d) path += "/d" + std::to_string(d);
  deep.putFile(path + "/leaf", "");
  int depth = 0;
  const std::vector<FileNode>* level = nullptr;
  auto tree = walkProjectDir(deep, kDir);
  level = &tree;
  // Each level holds a single entry, so following the first child measures the full depth. The
  // pointer looks into tree, which must outlive the loop.
  while (!level->empty()) {
    ++depth;
    level = &level->front().children;
  }
  EXPECT_EQ(depth, 9);  // library at 0, then d1..d8; deeper folders yield nothing
}

TEST(ProjectFiles, LinkedMediaJoinsTheViewAndShowsWhenItIsOffline) {
  auto fs = std::make_shared<FakeFs>();
  fs->putFile(kDir + "/library/zed.mp4", "");
  fs->putFile("/home/u/talk.mov", "");
  fs->putFile(kDir + "/internals/library.json", R"({"clips":[
    {"id":"media_111111111111","path":"/home/u/talk.mov","external":true},
    {"id":"media_222222222222","path":"/gone/Intro.mp4","filename":"Intro.mp4","external":true},
    {"id":"media_333333333333","path":"library/zed.mp4"}]})");
  // zed.mp4 is both on disk and in library.json, yet it must be listed once.
  ProjectStoreAccess store(kDir, fs);
  const auto view = listProjectFiles(store);
  ASSERT_EQ(names(view), (std::vector<std::string>{"Intro.mp4", "talk.mov", "zed.mp4"}));
  // A linked file has no path inside the project, so its id stands in as the path. It is offline
  // because /gone/Intro.mp4 was never put in the file system.
  EXPECT_EQ(view[0].path, "media_222222222222");
  EXPECT_TRUE(view[0].offline);
  EXPECT_FALSE(view[1].offline);
  EXPECT_EQ(view[2].path, "library/zed.mp4");
}

}  // namespace
}  // namespace rk
