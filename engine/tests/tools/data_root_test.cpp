/*
 * Checks which project ids are allowed and how an id becomes a folder. The data root comes from
 * the environment, and the registry from a FakeFs that the test refills between lookups. Looking
 * up a moved project also records which id its folder belongs to; that record lives outside the
 * FakeFs, so the order of calls within the test matters.
 */
#include "store/data_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "store/fake_fs.h"

namespace rk {
namespace {

TEST(ProjectIds, SafeIdRule) {
  for (const char* ok : {"my_film_a1b2c3", "com10", "console", "a"}) {
    EXPECT_TRUE(isSafeProjectId(ok)) << ok;
  }
  EXPECT_TRUE(isSafeProjectId(std::string(64, 'a')));
  EXPECT_FALSE(isSafeProjectId(std::string(65, 'a')));
  // con, COM1, lpt9 and nul are device names on Windows and cannot be folders there; com10 and
  // console above pass because only the whole name counts.
  for (const char* bad :
       {"", "My_Film", "a-b", "a.b", "../x", "con", "COM1", "lpt9", "nul", "a b"}) {
    EXPECT_FALSE(isSafeProjectId(bad)) << bad;
  }
}

struct DataRootFixture : ::testing::Test {
  void SetUp() override { setenv("XDG_DATA_HOME", "/xdg/data", 1); }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }
};

TEST_F(DataRootFixture, FoldersFollowXdgDataHome) {
  EXPECT_EQ(dataRoot(), "/xdg/data/ReelKite");
  EXPECT_EQ(projectsRoot(), "/xdg/data/ReelKite/projects");
  EXPECT_EQ(registryPath(), "/xdg/data/ReelKite/projects.json");
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(dataRoot(), "/home/someone/.local/share/ReelKite");
}

TEST_F(DataRootFixture, ProjectDirForReadsTheRegistryAndBindsMovedFolders) {
  FakeFs fs;
  try {
    safeProjectDir("../evil");
    FAIL();
  } catch (const UnsafeProjectIdError& e) {
    EXPECT_STREQ(e.what(), "unsafe project id: ../evil");
  }
  EXPECT_THROW(projectDirFor(fs, "../evil"), UnsafeProjectIdError);
  EXPECT_EQ(fs.calls("exists") + fs.calls("readTextFile"), 0);  // nothing read for a bad id

  // No registry: the default folder.
  EXPECT_EQ(projectDirFor(fs, "film_a1b2c3"), "/xdg/data/ReelKite/projects/film_a1b2c3");

  fs.putFile("/xdg/data/ReelKite/projects.json",
             R"({"version":1,"projects":[{"id":"film_a1b2c3","path":"D:\\Work\\Film\\"},
                                         {"id":"rel_000000","path":"relative/path"}]})");
  // Backslashes become slashes and the one at the end is dropped, so both spellings of the folder
  // find the same binding.
  EXPECT_EQ(projectDirFor(fs, "film_a1b2c3"), "D:/Work/Film");
  EXPECT_EQ(boundProjectId("D:\\Work\\Film"), "film_a1b2c3");
  EXPECT_EQ(projectDirFor(fs, "rel_000000"), "/xdg/data/ReelKite/projects/rel_000000");

  fs.putFile(
      "/xdg/data/ReelKite/projects.json",
      R"({"projects":[{"id":"film_a1b2c3","path":"/xdg/data/ReelKite/projects/film_a1b2c3"}]})");
  EXPECT_EQ(projectDirFor(fs, "film_a1b2c3"), "/xdg/data/ReelKite/projects/film_a1b2c3");
  // Bound by hand first, so that the empty answer below shows the lookup removing a binding that a
  // folder in the default place does not need.
  bindProjectFolder("/xdg/data/ReelKite/projects/film_a1b2c3", "film_a1b2c3");
  projectDirFor(fs, "film_a1b2c3");
  EXPECT_EQ(boundProjectId("/xdg/data/ReelKite/projects/film_a1b2c3"), "");

  // A registry that cannot be read leaves the default and is not replaced.
  fs.failOn("readTextFile", "projects.json");
  EXPECT_EQ(projectDirFor(fs, "film_a1b2c3"), "/xdg/data/ReelKite/projects/film_a1b2c3");
}

}  // namespace
}  // namespace rk
