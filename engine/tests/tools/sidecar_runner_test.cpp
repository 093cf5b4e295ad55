#include "system/sidecar_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/process.h"
#include "system/sidecar.h"

namespace rk {
namespace {

namespace fs = std::filesystem;

// An install folder with stand-in helper programs in binaries/.
struct RunnerFixture : ::testing::Test {
  fs::path dir;

  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("rk-runner-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "binaries");
  }
  void TearDown() override { fs::remove_all(dir); }

  void helper(const std::string& name, const std::string& script) {
    const auto path = dir / "binaries" / name;
    std::ofstream(path) << "#!/bin/sh\n" << script;
    fs::permissions(path, fs::perms::owner_all);
  }
};

TEST_F(RunnerFixture, RunsByArgumentVectorAndCollectsOutput) {
  // Arguments arrive as they are: no shell ever sees them.
  helper("ffprobe", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf 'oops' >&2; exit 3\n");
  SidecarCommandRunner runner(dir);
  auto r = runner.run("ffprobe", {"-i", "a b; rm -rf /", "$(echo hi)"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.stdout, "[-i][a b; rm -rf /][$(echo hi)]");
  EXPECT_EQ(r.stderr, "oops");

  // Output that is not UTF-8 decodes with U+FFFD and keeps the program's own exit code.
  helper("ffmpeg", "printf 'it\\222s'; exit 0\n");
  r = runner.run("ffmpeg", {});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.stdout, "it\xEF\xBF\xBDs");

  // The working folder is applied for ordinary helpers.
  helper("yt-dlp", "pwd\n");
  r = runner.run("yt-dlp", {}, RunOptions{.cwd = dir.string()});
  EXPECT_EQ(r.stdout, dir.string() + "\n");
}

TEST_F(RunnerFixture, MissingOrUnknownProgramsAnswerAReadableFailure) {
  SidecarCommandRunner runner(dir);
  auto r = runner.run("ffmpeg", {"-version"});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.stderr, "command failed to run (ffmpeg): program not found: " +
                          (dir / "binaries" / "ffmpeg").string());
  r = runner.run("sh", {"-c", "true"});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.stderr, "command failed to run (sh): program not allowed: sh");
  EXPECT_EQ(resolveSidecar("ffmpeg").path, "binaries/ffmpeg");
  EXPECT_FALSE(resolveSidecar("sh").sidecar);
}

TEST_F(RunnerFixture, AnAbortedSignalNeverStartsTheProgram) {
  helper("ffmpeg", "touch \"$1\"\n");
  AbortSignal signal;
  signal.abort();
  SidecarCommandRunner runner(dir);
  auto r = runner.run("ffmpeg", {(dir / "ran").string()}, RunOptions{.signal = &signal});
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.stderr, "cancelled");
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST_F(RunnerFixture, AbortKillsTheWholeTreeAndKeepsTheOutputSoFar) {
  // Like a downloader that re-starts itself: the helper starts a grandchild and waits on it.
  helper("yt-dlp",
         "sleep 300 &\n"
         "echo $! > \"$1\"\n"
         "echo started\n"
         "wait\n");
  SidecarCommandRunner runner(dir);
  AbortSignal signal;
  std::string seen;
  std::thread stopper;  // the user's Stop arrives from another thread
  const auto started = std::chrono::steady_clock::now();
  auto r = runner.run(
      "yt-dlp", {(dir / "grandchild.pid").string()},
      RunOptions{.signal = &signal, .onStdout = [&](const std::string& chunk) {
                   seen += chunk;
                   if (!stopper.joinable() && seen.find("started") != std::string::npos) {
                     stopper = std::thread([&signal] { signal.abort(); });
                   }
                 }});
  if (stopper.joinable()) stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.stderr, "cancelled");
  EXPECT_EQ(r.stdout, "started\n");
  pid_t grandchild = 0;
  std::ifstream(dir / "grandchild.pid") >> grandchild;
  ASSERT_GT(grandchild, 1);
  // The grandchild may linger briefly as a zombie of whoever adopted it, but never runs on.
  for (int i = 0; i < 100 && processRunning(grandchild); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(processRunning(grandchild));
}

// A program that is killed takes the helpers it started with it: none runs on as an orphan.
TEST_F(RunnerFixture, AHelperDiesWithTheProgramThatStartedIt) {
  helper("ffmpeg", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\nexec sleep 300\n");
  const std::string pidFile = (dir / "helper.pid").string();
  const pid_t program = ::fork();
  if (program == 0) {
    // The stand-in program starts the helper from a worker thread, as the editor does.
    std::thread worker([&] { SidecarCommandRunner(dir).run("ffmpeg", {pidFile}); });
    worker.join();
    ::_exit(0);
  }
  pid_t helperPid = 0;
  for (int i = 0; i < 3000 && helperPid <= 1; ++i) {
    std::ifstream(pidFile) >> helperPid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(helperPid, 1);
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  for (int i = 0; i < 500 && processRunning(helperPid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(processRunning(helperPid));
  if (processRunning(helperPid)) ::kill(helperPid, SIGKILL);
}

TEST(CommandOutput, ExcerptKeepsBothEndsAndDecodingIsLenient) {
  std::string text = std::string(1000, 'h') + std::string(2400, 'm') + std::string(600, 't');
  const std::string cut = stderrExcerpt(text);
  EXPECT_EQ(cut, std::string(900, 'h') + "\n\xE2\x80\xA6[2500 chars elided]\xE2\x80\xA6\n" +
                     std::string(600, 't'));
  EXPECT_EQ(stderrExcerpt("  short \n"), "short");
  // A file's tags go before the cut: none is left behind without its block's header.
  std::string tagged = "Input #0, mp3, from 'media_1':\n  Metadata:\n";
  for (int i = 0; i < 100; ++i) tagged += "    comment         : casa de Rosa Ibarra\n";
  tagged += "[mp3 @ 0x1] Error while decoding stream #0:1";
  EXPECT_EQ(stderrExcerpt(tagged, 200),
            "Input #0, mp3, from 'media_1':\n[mp3 @ 0x1] Error while decoding stream #0:1");
  EXPECT_EQ(decodeCommandOutput(Json::array({104, 0x92, 105})), "h\xEF\xBF\xBDi");
  EXPECT_EQ(decodeCommandOutput(Json("as is")), "as is");
  EXPECT_EQ(decodeCommandOutput(Json(nullptr)), "");
}

}  // namespace
}  // namespace rk
