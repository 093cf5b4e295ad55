#include "shell/monitor_playback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rk::host {
namespace {

using namespace std::chrono_literals;

double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A page playing from `startSec` in real time, and what the window does for it.
struct Page {
  explicit Page(std::function<Json(const Json& args)> answer, std::string program = "ffmpeg")
      : playback(MonitorPlayback::Options{router,
                                          [this](std::uint64_t, std::string text) {
                                            std::lock_guard lock(mu);
                                            told.push_back(text);
                                          },
                                          [this](std::uint64_t, MonitorPicture picture) {
                                            std::lock_guard lock(mu);
                                            pictures.push_back(std::move(picture));
                                          },
                                          [this](std::uint64_t) { ++drops; }, std::move(program)}) {
    router.add("preview_playback_plan", [this, answer](ipc::Call call, ipc::Responder respond) {
      ++asked;
      {
        std::lock_guard lock(mu);
        askedArgs.push_back(call.args);
      }
      try {
        respond(answer(call.args));
      } catch (const std::exception& e) {
        respond(ipc::CommandError{e.what()});
      }
    });
  }

  void tick(double timeSec, std::uint32_t generation = 1, double atMs = nowMs()) {
    MonitorClock c;
    c.x = 10;
    c.y = 20;
    c.width = 32;
    c.height = 16;
    c.columns = 16;
    c.rows = 8;
    c.atMs = atMs;
    c.timeSec = timeSec;
    c.generation = generation;
    c.projectId = "p1";
    playback.clock(1, c);
  }

  // Plays for `seconds` of real time from `startSec`, a clock step every 20 ms.
  void play(double startSec, double seconds, std::uint32_t generation = 1) {
    const double startMs = nowMs();
    for (;;) {
      const double at = nowMs();
      const double elapsed = (at - startMs) / 1000;
      if (elapsed >= seconds) return;
      tick(startSec + elapsed, generation, at);
      std::this_thread::sleep_for(20ms);
    }
  }

  std::size_t pictureCount() {
    std::lock_guard lock(mu);
    return pictures.size();
  }
  std::vector<std::string> toldCopy() {
    std::lock_guard lock(mu);
    return told;
  }

  ipc::CommandRouter router;
  std::mutex mu;
  std::vector<std::string> told;
  std::vector<MonitorPicture> pictures;
  std::vector<Json> askedArgs;
  std::atomic<int> asked{0};
  std::atomic<int> drops{0};
  MonitorPlayback playback;
};

// Frames of one colour from ffmpeg, as the engine's plan would give them.
Json redFrames(const Json& args) {
  const double from = std::floor(args.at("fromSec").get<double>() * 30) / 30;
  return Json{{"args",
               {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x8:r=30:d=3", "-f", "rawvideo",
                "-pix_fmt", "bgr0", "pipe:1"}},
              {"cwd", "/tmp"},
              {"fps", 30},
              {"fromSec", from},
              {"durationSec", from + 3}};
}

TEST(MonitorPlayback, ComposesThePicturesForTheClocksMomentsAndStopsWithThePage) {
  Page page(redFrames);
  page.play(2.0, 2.0);
  ASSERT_TRUE(waitFor([&] { return page.pictureCount() >= 20; }));
  EXPECT_EQ(page.asked.load(), 1);  // one run for steady playback
  {
    std::lock_guard lock(page.mu);
    EXPECT_EQ(page.askedArgs[0].at("projectId"), "p1");
    EXPECT_EQ(page.askedArgs[0].at("columns"), 16);
    EXPECT_EQ(page.askedArgs[0].at("rows"), 8);
    EXPECT_GT(page.askedArgs[0].at("fromSec").get<double>(), 2.0);  // a little past the clock
    const MonitorPicture& first = page.pictures.front();
    EXPECT_TRUE(first.show);
    EXPECT_EQ(first.columns, 16);
    EXPECT_EQ(first.rows, 8);
    EXPECT_EQ(first.x, 10);
    EXPECT_EQ(first.width, 32);
    ASSERT_EQ(first.pixels.size(), 16u * 8u);
    // bgr0 bytes read as 0x00RRGGBB: red.
    EXPECT_GE((first.pixels[0] >> 16) & 0xff, 0xf0u);
    EXPECT_LE(first.pixels[0] & 0xffff, 0x0404u);
    // In order, and (once the run keeps up, which on a busy machine takes its first few) one
    // project frame apart.
    std::size_t oneFrame = 0;
    for (std::size_t i = 1; i < page.pictures.size(); ++i) {
      const double gap = page.pictures[i].showAtMs - page.pictures[i - 1].showAtMs;
      EXPECT_GT(gap, 0);
      oneFrame += std::fabs(gap - 1000.0 / 30) < 1.5;
    }
    EXPECT_GE(oneFrame, 10u);
  }
  EXPECT_EQ(page.toldCopy(), std::vector<std::string>{"native"});
  EXPECT_TRUE(page.playback.live(1));
  EXPECT_FALSE(page.playback.live(2));

  page.playback.stop(1);
  EXPECT_FALSE(page.playback.live(1));
  EXPECT_GE(page.drops.load(), 1);
  const std::size_t after = page.pictureCount();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(page.pictureCount(), after);
}

TEST(MonitorPlayback, StartsAgainOnASeekOrANewPlanButNotForEveryStep) {
  Page page(redFrames);
  page.play(1.0, 0.8);
  ASSERT_TRUE(waitFor([&] { return page.pictureCount() >= 3; }));
  EXPECT_EQ(page.asked.load(), 1);
  page.play(8.0, 0.3);  // a seek while playing
  EXPECT_EQ(page.asked.load(), 2);
  page.play(8.3, 0.3, 2);  // an edit: a new plan
  EXPECT_EQ(page.asked.load(), 3);
  // The surface keeps its last picture meanwhile: the page is not told to draw again.
  EXPECT_EQ(page.toldCopy(), std::vector<std::string>{"native"});
  std::lock_guard lock(page.mu);
  EXPECT_GT(page.askedArgs[1].at("fromSec").get<double>(), 8.0);
}

TEST(MonitorPlayback, LeavesToThePageWhatTheWindowCannotCompose) {
  // The engine refuses: the page goes on drawing, and the same plan is not asked for again.
  Page refused([](const Json&) -> Json { throw std::runtime_error("timeline is empty"); });
  refused.play(0, 0.3);
  EXPECT_EQ(refused.asked.load(), 1);
  EXPECT_EQ(refused.pictureCount(), 0u);
  EXPECT_TRUE(refused.toldCopy().empty());
  refused.play(0.3, 0.1, 2);
  EXPECT_EQ(refused.asked.load(), 2);

  // The process fails after two pictures: the page is told to draw again.
  Page broken(
      [](const Json& args) {
        Json plan = redFrames(args);
        plan["args"] = {"-c", "head -c 1024 /dev/zero; exit 3"};
        return plan;
      },
      "sh");
  broken.play(0, 1.0);
  ASSERT_TRUE(waitFor([&] { return broken.toldCopy().size() == 2; }));
  EXPECT_EQ(broken.toldCopy(), (std::vector<std::string>{"native", "page"}));
  EXPECT_EQ(broken.pictureCount(), 2u);
  EXPECT_FALSE(broken.playback.live(1));
}

}  // namespace
}  // namespace rk::host
