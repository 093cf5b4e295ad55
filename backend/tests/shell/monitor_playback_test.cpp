#include "shell/monitor_playback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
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
                                            toldAtMs.push_back(nowMs());
                                          },
                                          [this](std::uint64_t, MonitorPicture picture) {
                                            std::lock_guard lock(mu);
                                            surface.push_back({nowMs(), pictures.size(), 0});
                                            pictures.push_back(std::move(picture));
                                          },
                                          [this](std::uint64_t, double afterMs) {
                                            ++drops;
                                            lastDropAfterMs = afterMs;
                                            std::lock_guard lock(mu);
                                            surface.push_back({nowMs(), std::nullopt, afterMs});
                                          },
                                          std::move(program)}) {
    router.add("preview_playback_plan", [this, answer](ipc::Call call, ipc::Responder respond) {
      ++asked;
      {
        std::lock_guard lock(mu);
        askedArgs.push_back(call.args);
      }
      auto reply = [answer, args = call.args, respond] {
        try {
          respond(answer(args));
        } catch (const std::exception& e) {
          respond(ipc::CommandError{e.what()});
        }
      };
      // The engine answers on one of its own threads, a while later.
      if (const int ms = planDelayMs.load(); ms > 0) {
        std::lock_guard lock(mu);
        answering.emplace_back([ms, reply] {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          reply();
        });
      } else {
        reply();
      }
    });
  }

  ~Page() {
    for (auto& t : answering) t.join();
  }

  void tick(double timeSec, std::uint32_t generation = 1, double atMs = nowMs()) {
    playback.clock(1, clockAt(timeSec, generation, atMs));
  }

  // The paused page asks for its picture at `timeSec`.
  void still(double timeSec, std::uint32_t generation) {
    playback.still(1, clockAt(timeSec, generation, nowMs()));
  }

  static MonitorClock clockAt(double timeSec, std::uint32_t generation, double atMs) {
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
    return c;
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
  std::vector<double> toldAtMs;
  std::atomic<double> lastDropAfterMs{0};
  std::vector<MonitorPicture> pictures;
  // What reached the surface, in order: a picture (its index) or a drop (after that moment).
  struct SurfaceEvent {
    double atMs;
    std::optional<std::size_t> picture;
    double dropAfterMs;
  };
  std::vector<SurfaceEvent> surface;
  std::vector<Json> askedArgs;
  std::atomic<int> asked{0};
  std::atomic<int> drops{0};
  std::atomic<int> planDelayMs{0};
  std::vector<std::thread> answering;
  MonitorPlayback playback;
};

// Frames of one colour from ffmpeg, as the engine's plan would give them.
Json redFrames(const Json& args) {
  const double from = std::floor(args.at("fromSec").get<double>() * 30 + 1e-6) / 30;
  return Json{{"args",
               {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x8:r=30:d=3", "-f", "rawvideo",
                "-pix_fmt", "bgr0", "pipe:1"}},
              {"cwd", "/tmp"},
              {"fps", 30},
              {"fromSec", from},
              {"durationSec", from + 3}};
}

// The same frames from an ffmpeg that takes `startSec` to start: a still slower than the page's
// playhead moves (a software GL, a busy machine), or a run still starting when the page pauses.
std::function<Json(const Json&)> slowFrames(std::shared_ptr<std::atomic<double>> startSec) {
  return [startSec](const Json& args) {
    Json plan = redFrames(args);
    std::ostringstream command;
    command << "sleep " << startSec->load() << "; exec ffmpeg";
    for (const auto& a : plan["args"]) command << " '" << a.get<std::string>() << "'";
    plan["args"] = {"-c", command.str()};
    return plan;
  };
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
    // At the clock: the page holds it until the run's first picture is up.
    EXPECT_NEAR(page.askedArgs[0].at("fromSec").get<double>(), 2.0, 0.05);
    const MonitorPicture& first = page.pictures.front();
    EXPECT_NEAR(first.timeSec, 2.0, 0.05);
    EXPECT_TRUE(first.show);
    EXPECT_EQ(first.columns, 16);
    EXPECT_EQ(first.rows, 8);
    EXPECT_EQ(first.x, 10);
    EXPECT_EQ(first.width, 32);
    ASSERT_EQ(first.pixels.size(), 16u * 8u);
    // bgr0 bytes read as 0x00RRGGBB: red.
    EXPECT_GE((first.pixels[0] >> 16) & 0xff, 0xf0u);
    EXPECT_LE(first.pixels[0] & 0xffff, 0x0404u);
    // In order (this page did not hold for the first picture: those the clock had passed when it
    // went on may share a moment, of which only the last is painted), and once the run keeps up,
    // which on a busy machine takes its first few, one project frame apart.
    std::size_t oneFrame = 0;
    for (std::size_t i = 1; i < page.pictures.size(); ++i) {
      const double gap = page.pictures[i].showAtMs - page.pictures[i - 1].showAtMs;
      EXPECT_GE(gap, 0);
      EXPECT_GT(page.pictures[i].timeSec, page.pictures[i - 1].timeSec);
      oneFrame += std::fabs(gap - 1000.0 / 30) < 1.5;
    }
    EXPECT_GE(oneFrame, 10u);
  }
  EXPECT_EQ(page.toldCopy(), (std::vector<std::string>{"wait 1", "native 1"}));
  EXPECT_TRUE(page.playback.live(1));
  EXPECT_FALSE(page.playback.live(2));

  // The pause: the page is told the time of the picture on the surface then (the last one whose
  // moment had come), and those handed over for a later moment are not shown.
  const double before = nowMs();
  page.playback.pause(1);
  const double after = nowMs();
  EXPECT_FALSE(page.playback.live(1));
  EXPECT_GE(page.drops.load(), 1);
  EXPECT_GE(page.lastDropAfterMs.load(), before);
  EXPECT_LE(page.lastDropAfterMs.load(), after);
  {
    std::lock_guard lock(page.mu);
    const auto onScreenAt = [&](double ms) {
      double time = -1;
      for (const auto& p : page.pictures)
        if (p.showAtMs <= ms + 1) time = p.timeSec;
      return time;
    };
    const std::string told = page.told.back();
    ASSERT_EQ(told.rfind("paused ", 0), 0u) << told;
    const double said = std::stod(told.substr(7));
    EXPECT_TRUE(std::fabs(said - onScreenAt(before)) < 1e-4 ||
                std::fabs(said - onScreenAt(after)) < 1e-4)
        << said << " against " << onScreenAt(before);
  }
  const std::size_t count = page.pictureCount();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(page.pictureCount(), count);

  // Paused again with nothing of the window's on the surface: the answer names no time.
  page.playback.pause(1);
  EXPECT_EQ(page.toldCopy().back(), "paused");
}

TEST(MonitorPlayback, HoldsThePageUntilTheRunsFirstPictureIsUp) {
  Page page(redFrames);
  // Play pressed at 5 s: one step, then the page holds its clock, as it does when told to wait.
  page.tick(5.0, 3);
  EXPECT_EQ(page.toldCopy(), std::vector<std::string>{"wait 3"});
  ASSERT_TRUE(waitFor([&] { return page.toldCopy().size() == 2; }));
  EXPECT_EQ(page.toldCopy().back(), "native 3");
  {
    std::lock_guard lock(page.mu);
    ASSERT_FALSE(page.pictures.empty());
    // The picture at the held clock, shown as soon as it is composed.
    EXPECT_NEAR(page.pictures.front().timeSec, 5.0, 1e-6);
    EXPECT_LE(page.pictures.front().showAtMs, page.toldAtMs.back() + 1);
  }
  // While the page still holds, the window does not run far past the picture it is held at.
  std::this_thread::sleep_for(800ms);
  {
    std::lock_guard lock(page.mu);
    for (const auto& p : page.pictures) EXPECT_LE(p.timeSec, 5.0 + 0.3 + 0.25 + 0.05);
  }
  // Released, the page's clock goes on from there with the same run.
  page.play(5.0, 0.6, 3);
  EXPECT_EQ(page.asked.load(), 1);
  ASSERT_TRUE(waitFor([&] { return page.pictureCount() >= 10; }));
}

TEST(MonitorPlayback, KeepsARunSlowToStartWhileTheClockRunsOn) {
  // A busy machine: the first picture takes longer than the page holds its clock for. Started
  // again each time the clock ran on, the run would never show one.
  Page page(
      [](const Json& args) {
        Json plan = redFrames(args);
        std::string command = "sleep 1.5; exec ffmpeg";
        for (const auto& a : plan["args"]) command += " '" + a.get<std::string>() + "'";
        plan["args"] = {"-c", command};
        return plan;
      },
      "sh");
  page.play(3.0, 2.5);
  ASSERT_TRUE(waitFor([&] { return page.pictureCount() >= 1; }));
  // Its first picture was shown before any start again (which, this far behind the clock, may
  // follow it).
  const auto told = page.toldCopy();
  ASSERT_GE(told.size(), 2u);
  EXPECT_EQ(told[0], "wait 1");
  EXPECT_EQ(told[1], "native 1");
  std::lock_guard lock(page.mu);
  EXPECT_NEAR(page.pictures.front().timeSec, 3.0, 0.05);  // from the first run, kept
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
  // Each new run starts at the clock, and the page is told to wait for it (its clock and sound
  // hold); the surface keeps its last picture meanwhile, and the page is never told to draw.
  std::lock_guard lock(page.mu);
  EXPECT_NEAR(page.askedArgs[1].at("fromSec").get<double>(), 8.0, 0.05);
  EXPECT_NEAR(page.askedArgs[2].at("fromSec").get<double>(), 8.3, 0.05);
  EXPECT_EQ(page.told.front(), "wait 1");
  EXPECT_EQ(std::count(page.told.begin(), page.told.end(), "wait 1"), 2);
  EXPECT_EQ(std::count(page.told.begin(), page.told.end(), "wait 2"), 1);
  EXPECT_EQ(std::count_if(page.told.begin(), page.told.end(),
                          [](const std::string& t) { return t.rfind("page", 0) == 0; }),
            0);
}

TEST(MonitorPlayback, LeavesToThePageWhatTheWindowCannotCompose) {
  // The engine refuses: the page goes on drawing, and the same plan is not asked for again.
  Page refused([](const Json&) -> Json { throw std::runtime_error("timeline is empty"); });
  refused.play(0, 0.3);
  EXPECT_EQ(refused.asked.load(), 1);
  EXPECT_EQ(refused.pictureCount(), 0u);
  EXPECT_EQ(refused.toldCopy(), (std::vector<std::string>{"wait 1", "page 1"}));
  EXPECT_FALSE(refused.playback.live(1));
  refused.play(0.3, 0.1, 2);
  EXPECT_EQ(refused.asked.load(), 2);
  EXPECT_EQ(refused.toldCopy().back(), "page 2");

  // The process fails after two pictures: the page is told to draw again.
  Page broken(
      [](const Json& args) {
        Json plan = redFrames(args);
        plan["args"] = {"-c", "head -c 1024 /dev/zero; exit 3"};
        return plan;
      },
      "sh");
  broken.play(0, 1.0);
  ASSERT_TRUE(waitFor([&] { return broken.toldCopy().size() == 3; }));
  EXPECT_EQ(broken.toldCopy(), (std::vector<std::string>{"wait 1", "native 1", "page 1"}));
  EXPECT_EQ(broken.pictureCount(), 2u);
  EXPECT_FALSE(broken.playback.live(1));
}

TEST(MonitorPlayback, StillsAreOnePictureOfThePausedPageShownAtOnce) {
  Page page(redFrames);
  const double asked = nowMs();
  page.still(4.0, 5);
  ASSERT_TRUE(waitFor([&] { return !page.toldCopy().empty(); }));
  EXPECT_EQ(page.toldCopy(), std::vector<std::string>{"still 5"});
  std::this_thread::sleep_for(300ms);  // the run ended with its picture: no more come
  {
    std::lock_guard lock(page.mu);
    ASSERT_EQ(page.pictures.size(), 1u);
    EXPECT_NEAR(page.pictures[0].timeSec, 4.0, 1e-6);
    EXPECT_GE(page.pictures[0].showAtMs, asked);
    EXPECT_LE(page.pictures[0].showAtMs, page.toldAtMs[0] + 1);
    EXPECT_NEAR(page.askedArgs[0].at("fromSec").get<double>(), 4.0, 1e-9);
  }
  EXPECT_EQ(page.asked.load(), 1);

  // A scrub: stills asked one after another; the last one asked is the one on the surface.
  page.still(1.0, 6);
  page.still(2.0, 7);
  ASSERT_TRUE(waitFor([&] { return page.toldCopy().back() == "still 7"; }));
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard lock(page.mu);
    EXPECT_NEAR(page.pictures.back().timeSec, 2.0, 1e-6);
  }

  // Play from the still: a run as ever, the page held until its first picture.
  page.play(2.0, 0.5, 8);
  ASSERT_TRUE(waitFor([&] { return page.toldCopy().back() == "native 8"; }));

  // A still the engine refuses is left to the page.
  Page refused([](const Json&) -> Json { throw std::runtime_error("timeline is empty"); });
  refused.still(1.0, 2);
  ASSERT_TRUE(waitFor([&] { return !refused.toldCopy().empty(); }));
  EXPECT_EQ(refused.toldCopy(), std::vector<std::string>{"page 2"});
  EXPECT_EQ(refused.pictureCount(), 0u);
}

// The paused playhead moving faster than a still is composed: the monitor's slider or the
// timeline's ruler dragged, or frame steps with a held key. Each gesture must show pictures while
// it moves, every one of a moment asked for and in the order asked, and end on the last moment.
TEST(MonitorPlayback, StillsFollowAPlayheadMovingFasterThanTheyAreComposed) {
  struct Gesture {
    const char* name;
    double fromSec, stepSec;
    int steps;
    int everyMs;
  };
  const Gesture gestures[] = {
      {"slider drag forward", 3.0, 0.14, 50, 50},
      {"ruler drag back", 12.0, -0.1, 36, 100},
      {"frame steps", 2.0, 1.0 / 30, 30, 100},
  };
  for (const Gesture& g : gestures) {
    SCOPED_TRACE(g.name);
    auto start = std::make_shared<std::atomic<double>>(0.1);
    Page page(slowFrames(start), "sh");
    std::vector<double> asked;
    std::uint32_t generation = 10;
    const double began = nowMs();
    for (int i = 0; i < g.steps; ++i) {
      const double t = g.fromSec + i * g.stepSec;
      asked.push_back(std::floor(t * 30 + 1e-6) / 30);
      page.still(t, ++generation);
      std::this_thread::sleep_for(std::chrono::milliseconds(g.everyMs));
    }
    const double released = nowMs();
    const std::string last = "still " + std::to_string(generation);
    ASSERT_TRUE(waitFor([&] {
      const auto told = page.toldCopy();
      return !told.empty() && told.back() == last;
    }));
    std::this_thread::sleep_for(400ms);
    std::lock_guard lock(page.mu);
    ASSERT_FALSE(page.pictures.empty());
    std::size_t duringMove = 0;
    for (std::size_t i = 0; i < page.pictures.size(); ++i) {
      const MonitorPicture& p = page.pictures[i];
      duringMove += p.showAtMs >= began && p.showAtMs <= released;
      EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](double t) {
        return std::fabs(t - p.timeSec) < 1e-6;
      })) << p.timeSec;
      if (i > 0) {
        EXPECT_EQ(p.timeSec > page.pictures[i - 1].timeSec, g.stepSec > 0)
            << "in the order asked: " << page.pictures[i - 1].timeSec << " then " << p.timeSec;
      }
    }
    // A still takes a tenth of a second and ffmpeg's start here, longer than a step: several
    // pictures while it moves.
    EXPECT_GE(duringMove, 2u) << "over " << released - began << " ms";
    EXPECT_NEAR(page.pictures.back().timeSec, asked.back(), 1e-6);
  }
}

// A seek that is no step of a movement gives up the still composing: a click far off, or a click
// near while the still composing is an edit's (the same moment in a new plan). Only the seek's
// picture is shown.
TEST(MonitorPlayback, ASeekGivesUpTheStillInHand) {
  struct Case {
    const char* name;
    bool afterEdit;
    double toSec;
  };
  const Case cases[] = {{"a click far off", false, 9.0}, {"a click near after an edit", true, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::make_shared<std::atomic<double>>(0.1);
    Page page(slowFrames(start), "sh");
    page.still(1.0, 1);
    ASSERT_TRUE(waitFor([&] { return page.pictureCount() == 1; }));
    start->store(1.5);
    if (c.afterEdit)
      page.still(1.0, 2);
    else
      page.still(1.5, 2);
    std::this_thread::sleep_for(100ms);
    start->store(0.1);
    page.still(c.toSec, 3);
    ASSERT_TRUE(waitFor([&] { return page.toldCopy().size() >= 2; }));
    std::this_thread::sleep_for(1800ms);
    EXPECT_EQ(page.toldCopy(), (std::vector<std::string>{"still 1", "still 3"}));
    std::lock_guard lock(page.mu);
    ASSERT_EQ(page.pictures.size(), 2u);
    EXPECT_NEAR(page.pictures[1].timeSec, c.toSec, 1e-6);
  }
}

// Space pressed while playing, at each point of a seek's new run: before that run's first picture
// the playhead stays at the seek's moment ("paused" names no picture, the page keeps its own);
// after it, it lands on the picture on the surface.
TEST(MonitorPlayback, APauseDuringASeeksStartKeepsTheSeek) {
  struct Case {
    const char* name;
    int planDelayMs;
    double runStartSec;
    int pauseAfterMs;
    bool landsOnPicture;
  };
  const Case cases[] = {
      {"while the plan is asked", 400, 0, 50, false},
      {"while the run's ffmpeg starts", 0, 0.6, 150, false},
      {"after the run's first picture", 0, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto start = std::make_shared<std::atomic<double>>(0);
    Page page(slowFrames(start), "sh");
    page.play(1.0, 0.6, 1);
    ASSERT_TRUE(waitFor([&] { return page.toldCopy().size() >= 2; }));
    ASSERT_EQ(page.toldCopy()[1], "native 1");
    page.planDelayMs = c.planDelayMs;
    start->store(c.runStartSec);
    // The seek: the page moves its plan generation and holds its clock at the target.
    page.tick(8.0, 2);
    EXPECT_EQ(page.toldCopy().back(), "wait 2");
    if (c.pauseAfterMs >= 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseAfterMs));
    else
      ASSERT_TRUE(waitFor([&] { return page.toldCopy().back() == "native 2"; }));
    page.playback.pause(1);
    const std::string told = page.toldCopy().back();
    if (c.landsOnPicture) {
      ASSERT_EQ(told.rfind("paused ", 0), 0u) << told;
      EXPECT_NEAR(std::stod(told.substr(7)), 8.0, 0.1);
    } else {
      EXPECT_EQ(told, "paused");
    }
    // Nothing of the given-up run reaches the surface afterwards.
    const std::size_t count = page.pictureCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(c.planDelayMs + 800));
    EXPECT_EQ(page.pictureCount(), count);
  }
}

// The surface as the window runs it: pictures are painted at their moments by a painter of their
// own, from a queue they reach ahead of time, while what a pause sends after them (the drop, and
// anything after it) crosses the window's main loop first, which a busy page holds up by
// `delayMs`. The time of the picture left painted.
double paintedAfterPause(const Page& page, double pauseMs, double delayMs) {
  struct Queued {
    double showAtMs, timeSec;
  };
  std::vector<Queued> queue;
  double painted = -1;
  const auto paintUntil = [&](double ms) {
    while (!queue.empty() && queue.front().showAtMs <= ms + 1) {
      painted = queue.front().timeSec;
      queue.erase(queue.begin());
    }
  };
  for (const auto& e : page.surface) {
    const double at = e.atMs < pauseMs ? e.atMs : std::max(e.atMs, pauseMs + delayMs);
    paintUntil(at);
    if (e.picture) {
      const MonitorPicture& p = page.pictures[*e.picture];
      if (!queue.empty() && p.showAtMs < queue.back().showAtMs) queue.clear();
      queue.push_back({p.showAtMs, p.timeSec});
    } else {
      while (!queue.empty() && queue.back().showAtMs > e.dropAfterMs + 1) queue.pop_back();
    }
  }
  paintUntil(std::numeric_limits<double>::infinity());
  return painted;
}

// A pause while playing names the picture on the surface, and the surface ends on that very
// picture however late what the pause sends reaches it (pictures are handed over ahead of their
// moments). Paused at several points of a frame, on a quiet and on a busy window.
TEST(MonitorPlayback, APauseLeavesThePictureItNamesOnTheSurface) {
  for (const double delayMs : {0.0, 120.0}) {
    for (const int offsetMs : {0, 17}) {
      SCOPED_TRACE("main loop late by " + std::to_string(delayMs) + " ms, paused " +
                   std::to_string(offsetMs) + " ms later");
      Page page(redFrames);
      page.play(1.0, 0.8);
      ASSERT_TRUE(waitFor([&] { return page.toldCopy().size() >= 2; }));
      std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
      const double pauseMs = nowMs();
      page.playback.pause(1);
      const std::string told = page.toldCopy().back();
      ASSERT_EQ(told.rfind("paused ", 0), 0u) << told;
      std::lock_guard lock(page.mu);
      EXPECT_NEAR(paintedAfterPause(page, pauseMs, delayMs), std::stod(told.substr(7)), 1e-5);
    }
  }
}

// A still asked again for the same moment in a new plan of the page (an edit; a proxy made, which
// the window's graph does not read): when the engine names the same composition, the still in
// hand, or the one on the surface, answers for it; another composition is composed anew.
TEST(MonitorPlayback, ANewPlanOfTheSameStillReusesItsPicture) {
  struct Case {
    const char* name;
    bool firstShown;  // the first still is on the surface before the second is asked for
    bool samePicture;
    std::vector<std::string> told;
    int runs;
    bool blue;
  };
  const Case cases[] = {
      {"composing, the same picture", false, true, {"still 2"}, 1, false},
      {"composing, another picture", false, false, {"still 2"}, 2, true},
      {"shown, the same picture", true, true, {"still 1", "still 2"}, 1, false},
      {"shown, another picture", true, false, {"still 1", "still 2"}, 2, true},
  };
  const std::string counter =
      (std::filesystem::temp_directory_path() / ("rk-still-runs-" + std::to_string(::getpid())))
          .string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(counter);
    auto variant = std::make_shared<std::atomic<int>>(0);
    Page page(
        [variant, counter](const Json& args) {
          Json plan = redFrames(args);
          const bool blue = variant->load() != 0;
          std::ostringstream command;
          command << "echo run >> '" << counter << "'; sleep 0.5; exec ffmpeg";
          for (const auto& a : plan["args"]) {
            std::string arg = a.get<std::string>();
            if (blue && arg.rfind("color=c=red", 0) == 0) arg.replace(8, 3, "blue");
            command << " '" << arg << "'";
          }
          plan["args"] = {"-c", command.str()};
          plan["signature"] = blue ? "b" : "r";
          return plan;
        },
        "sh");
    page.still(1.0, 1);
    if (c.firstShown)
      ASSERT_TRUE(waitFor([&] { return page.pictureCount() == 1; }));
    else
      std::this_thread::sleep_for(200ms);  // its ffmpeg is starting
    if (!c.samePicture) variant->store(1);
    page.still(1.0, 2);
    ASSERT_TRUE(waitFor([&] { return page.toldCopy().size() == c.told.size(); }));
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(page.toldCopy(), c.told);
    std::ifstream runs(counter);
    int started = 0;
    for (std::string line; std::getline(runs, line);) ++started;
    EXPECT_EQ(started, c.runs);
    std::lock_guard lock(page.mu);
    ASSERT_FALSE(page.pictures.empty());
    const std::uint32_t pixel = page.pictures.back().pixels.at(0);
    EXPECT_EQ((pixel & 0xff) > 0x80, c.blue) << std::hex << pixel;
  }
  std::filesystem::remove(counter);
}

}  // namespace
}  // namespace rk::host
