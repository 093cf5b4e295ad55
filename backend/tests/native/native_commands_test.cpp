/*
 * Runs the native file and process commands against real files in a temporary folder and against a
 * real shell child, then checks the disk or the process table as well as the answer. Several
 * commands are called in two forms, one taking a Json object and one taking plain arguments.
 * Expected failures pass through failureOf, which turns a CommandFailure into its text, while
 * badly typed Json arguments surface as an ArgumentError that names the offending key.
 */
#include "lib/native/native_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "lib/process.h"
#include "lib/system_error.h"

namespace rk::host {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as empty text rather than failing; the wait for
// the pid file further down relies on this.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct NativeFixture : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // The process id and the test name together keep test programs running side by side out of
    // each other's folders.
    dir = fs::temp_directory_path() /
          ("rk-native-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that died before TearDown may have left a folder of this
    // very name.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the command under test looks at it.
    std::ofstream(p, std::ios::binary) << content;
  }
};

// Returns an empty string when nothing was thrown, so comparing with a message also proves that
// the call failed. Other exception types pass through and fail the test.
std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CommandFailure& e) {
    return e.what();
  }
  return "";
}

TEST_F(NativeFixture, CommitFileMovesIntoPlaceCreatingFolders) {
  write(dir / "stage.mp4", "new");
  write(dir / "out" / "old.mp4", "old");
  // The target already exists here: it is replaced, not refused.
  EXPECT_EQ(commit_file(Json{{"from", (dir / "stage.mp4").string()},
                             {"to", (dir / "out" / "old.mp4").string()}}),
            Json(nullptr));
  EXPECT_EQ(readFile(dir / "out" / "old.mp4"), "new");
  EXPECT_FALSE(fs::exists(dir / "stage.mp4"));

  write(dir / "b.mp4", "b");
  // Neither x nor x/y exists yet, so more than one level of folder has to be made.
  commit_file((dir / "b.mp4").string(), (dir / "x" / "y" / "b.mp4").string());
  EXPECT_EQ(readFile(dir / "x" / "y" / "b.mp4"), "b");

  // A missing source: the rename and the copy fail, the copy's text answers, the folder stays.
  EXPECT_EQ(
      failureOf([&] { commit_file((dir / "nope").string(), (dir / "made" / "t.mp4").string()); }),
      "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(dir / "made"));
}

TEST_F(NativeFixture, CommitFileCopyFallbackNeverDestroysTheTarget) {
  // A folder cannot be renamed onto a file, so the copy runs; copying a folder fails part-way,
  // and the file already at the target must survive.
  fs::create_directories(dir / "src_dir");
  write(dir / "target.mp4", "precious");
  EXPECT_EQ(
      failureOf([&] { commit_file((dir / "src_dir").string(), (dir / "target.mp4").string()); }),
      systemErrorText(EISDIR));
  EXPECT_EQ(readFile(dir / "target.mp4"), "precious");
  // A copy that fails must not leave a file with a .tmp- name beside the target. The scan covers
  // this one folder and does not descend.
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
  }
}

TEST_F(NativeFixture, RemoveFile) {
  write(dir / "a.txt", "a");
  EXPECT_EQ(remove_file(Json{{"path", (dir / "a.txt").string()}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  // These two calls stand outside failureOf, so an exception would fail the test: removing what is
  // already absent counts as success.
  remove_file((dir / "a.txt").string());              // nothing there
  remove_file((dir / "no" / "such" / "x").string());  // no folder
  fs::create_directories(dir / "folder");
  EXPECT_EQ(failureOf([&] { remove_file((dir / "folder").string()); }), systemErrorText(EISDIR));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(NativeFixture, ArgumentsAreCheckedByKey) {
  // Gives the key the command blamed, or "none" if the arguments were accepted, which matches no
  // expected key below.
  auto keyOf = [](const std::function<void()>& fn) {
    try {
      fn();
    } catch (const ArgumentError& e) {
      return e.key;
    }
    return std::string("none");
  };
  EXPECT_EQ(keyOf([] { remove_file(Json::object()); }), "path");
  EXPECT_EQ(keyOf([] { commit_file(Json{{"from", "/a"}, {"to", 3}}); }), "to");
  EXPECT_EQ(keyOf([] { kill_process_tree(Json{{"pid", -4}}); }), "pid");
  // 4294967296 is 2^32, one more than a 32-bit pid can hold; cut down to 32 bits it would become
  // 0, so it has to be refused before the conversion.
  EXPECT_EQ(keyOf([] { kill_process_tree(Json{{"pid", 4294967296ull}}); }), "pid");
  EXPECT_EQ(keyOf([] {
              probe_media_file(Json{{"path", "/x"}, {"headBytes", 1.5}}, {});
            }),
            "headBytes");
}

// The trash goes to $XDG_DATA_HOME/Trash for files on the home volume; the test points both
// HOME and XDG_DATA_HOME into its own folder before GIO reads them.
TEST_F(NativeFixture, TrashPathMovesIntoTheDesktopTrash) {
  // The last argument, 1, overwrites a value already set; with 0 the user's own settings would
  // stay and the real trash would be used.
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  write(dir / "project" / "internals" / "project.json", "{}");
  EXPECT_EQ(trash_path(Json{{"path", (dir / "project").string()}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(dir / "project"));
  EXPECT_TRUE(
      fs::exists(dir / "data" / "Trash" / "files" / "project" / "internals" / "project.json"));
  // The desktop trash keeps a .trashinfo record for an item under the same name, which a file
  // manager needs to restore it.
  EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "info" / "project.trashinfo"));

  const std::string missingFolder = failureOf([&] { trash_path((dir / "nope" / "x").string()); });
  // rfind with position 0 tests for a prefix; the rest of the message is left open and printed on
  // a mismatch.
  EXPECT_EQ(missingFolder.rfind("Error during a `trash` operation: ", 0), 0u) << missingFolder;
  const std::string missingItem = failureOf([&] { trash_path((dir / "ghost").string()); });
  EXPECT_EQ(missingItem.rfind("Error during a `trash` operation: ", 0), 0u) << missingItem;
}

// The system reads a path only up to a NUL: a command given "<file>\0<more>" would act on
// <file>. Every path-taking command refuses such a text before any system call, whatever follows
// the NUL, and the folder it names is left byte for byte.
TEST_F(NativeFixture, PathsHoldingANulAreRefusedBeforeAnySystemCall) {
  const fs::path sentinel = dir / "sentinel";
  write(sentinel / "keep.txt", "KEEP");
  write(sentinel / "src.txt", "SRC");
  write(sentinel / "dir" / "in.txt", "IN");
  // Maps each relative path to its content, with folders marked "dir", so an entry added, removed
  // or changed anywhere under the test folder makes two snapshots differ.
  auto snapshot = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      out[e.path().lexically_relative(dir).string()] =
          e.is_directory() ? std::string("dir") : readFile(e.path());
    }
    return out;
  };
  const auto before = snapshot();
  const std::string keep = (sentinel / "keep.txt").string();
  const std::string folder = (sentinel / "dir").string();
  // Built by count, because a string made from the literal "\0" would stop at the NUL and be
  // empty.
  const std::string nul(1, '\0');
  const std::string tails[] = {nul + ".bak", nul, nul + "/../dir/in.txt"};
  for (const std::string& tail : tails) {
    for (const std::string& named : {keep, folder}) {
      const std::string path = named + tail;
      SCOPED_TRACE(named + " + " + std::to_string(tail.size()) + " bytes after");
      const std::function<void()> calls[] = {
          [&] {
            remove_file(Json{{"path", path}});
          },
          [&] {
            trash_path(Json{{"path", path}});
          },
          [&] {
            commit_file(Json{{"from", (sentinel / "src.txt").string()}, {"to", path}});
          },
          [&] {
            commit_file(Json{{"from", path}, {"to", (sentinel / "moved.txt").string()}});
          },
          [&] {
            probe_media_file(Json{{"path", path}, {"headBytes", 16}}, {});
          },
      };
      // Comparing after each call, not once at the end, ties any damage to the call that did it.
      // Two names, three tails and five calls make 30 refusals.
      for (const auto& call : calls) {
        EXPECT_EQ(failureOf(call), kNulPathRefusal);
        EXPECT_EQ(snapshot(), before);
      }
    }
  }
}

TEST_F(NativeFixture, KillProcessTreeOnlyForOwnDescendants) {
  // None of these is a descendant of the test. To the system's kill, 0 would mean the caller's
  // whole process group.
  for (std::uint32_t pid :
       {0u, 1u, static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::getppid())}) {
    EXPECT_EQ(failureOf([&] { kill_process_tree(pid); }),
              "refusing to kill process " + std::to_string(pid) +
                  ": it is not a process that this application started");
  }

  // A child that starts a grandchild: both go.
  const fs::path pidFile = dir / "grandchild.pid";
  std::thread runner;
  pid_t child = 0;
  AbortSignal never;
  runner = std::thread([&] {
    // The argument after the script becomes $0, so the shell writes the pid of its background
    // sleep ($!) into pidFile. The wait keeps the shell alive as the parent; without it the tree
    // would fall apart before the kill.
    runProcess({"/bin/sh", {"-c", "sleep 300 & echo $! > \"$0\"; wait", pidFile.string()}}, &never);
  });
  // Waits up to two seconds (200 times 10 ms) for the shell to write the pid.
  for (int i = 0; i < 200 && readFile(pidFile).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_t grandchild = std::stoi(readFile(pidFile));
  // The shell is the grandchild's parent.
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold spaces or brackets, so reading starts two characters
  // after the last ")". From "123 (sleep) S 122 ..." this leaves "S 122 ...", giving state S and
  // parent 122.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  char state;
  fields >> state >> child;
  EXPECT_EQ(kill_process_tree(Json{{"pid", child}}), Json(nullptr));
  runner.join();  // the runner's child was killed, so its run ends
  // The join covers the shell, not its child, so the grandchild's end is polled for, up to two
  // seconds.
  for (int i = 0; i < 100 && processRunning(grandchild); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(processRunning(grandchild));
  EXPECT_FALSE(processRunning(child));
  // Gone already: success.
  kill_process_tree(static_cast<std::uint32_t>(child));
}

}  // namespace
}  // namespace rk::host
