#include "shell/monitor_playback.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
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
using State = MonitorPlayback::State;

constexpr int kFps = 30;
constexpr double kNever = std::numeric_limits<double>::infinity();

// Waits for what another thread does; the bound only ends a test that would otherwise hang.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A clock of the test's own: it moves only when the test moves it.
struct TestTime {
  std::atomic<double> ms{1'000'000};
  double operator()() const { return ms.load(); }
};

// Runs without a process, as ffmpeg composes a plan: the plan's arguments name the run's first
// frame, its length in frames, what its first picture costs (a start: "held" waits for let()) and
// what each next one costs, in the test's milliseconds, and a variant. A picture comes once its
// cost has passed since the one before was taken (ffmpeg composes on until its pipe is full); it
// is one colour word: the variant's hundred thousands and the number of the frame it shows.
class TestRuns {
  struct Record {
    long long first = 0;
    AbortSignal* abort = nullptr;  // its run's, from when the run's thread starts
    double dueMs = 0;
    bool let = false;
    bool waiting = false;
    bool over = false;
  };

 public:
  explicit TestRuns(const TestTime& time) : time_(time) {}

  // A run is counted from when the playback starts it, its first picture due a start later.
  MonitorPlayback::Composer composer() {
    return [this](const ProcessSpec& spec, std::size_t words) -> MonitorPlayback::Composition {
      const long long first = std::stoll(spec.args.at(1));
      const long long frames = std::stoll(spec.args.at(2));
      const double startMs = spec.args.at(3) == "held" ? kNever : std::stod(spec.args.at(3));
      const double stepMs = std::stod(spec.args.at(4));
      const std::uint32_t variant = std::stoul(spec.args.at(5));
      Record* r = nullptr;
      {
        std::lock_guard lock(mu_);
        r = &runs_.emplace_back(Record{first, nullptr, time_() + startMs});
      }
      return [this, r, words, first, frames, stepMs, variant](
                 AbortSignal& abort, const std::function<void(std::vector<std::uint32_t>)>& picture)
                 -> std::optional<std::string> {
        return compose(*r, words, first, frames, stepMs, variant, abort, picture);
      };
    };
  }

  std::optional<std::string> compose(
      Record& run, std::size_t words, long long first, long long frames, double stepMs,
      std::uint32_t variant, AbortSignal& abort,
      const std::function<void(std::vector<std::uint32_t>)>& picture) {
    Record* r = &run;
    {
      std::lock_guard lock(mu_);
      r->abort = &abort;
    }
    AbortListener listener(&abort, [this] { changed(); });
    for (long long index = 0; index < frames; ++index) {
      {
        std::unique_lock lock(mu_);
        r->waiting = true;
        moved_.notify_all();
        moved_.wait(lock, [&] { return abort.aborted() || r->let || time_() >= r->dueMs; });
        r->waiting = false;
        if (abort.aborted()) break;
      }
      picture(std::vector<std::uint32_t>(words, variant * 100000 + std::uint32_t(first + index)));
      std::lock_guard lock(mu_);
      r->let = false;
      r->dueMs = time_() + stepMs;
    }
    std::lock_guard lock(mu_);
    r->over = true;
    moved_.notify_all();
    return std::nullopt;
  }

  // The test's clock moved, or a run was stopped.
  void changed() {
    std::lock_guard lock(mu_);
    moved_.notify_all();
  }

  // The next picture of the earliest live run comes now, whatever it costs.
  void let() {
    std::lock_guard lock(mu_);
    for (Record& r : runs_)
      if (liveLocked(r)) {
        r.let = true;
        break;
      }
    moved_.notify_all();
  }

  // Some run is live, and each live one waits for its next picture's cost to pass.
  bool waiting() {
    std::lock_guard lock(mu_);
    bool any = false;
    for (const Record& r : runs_) {
      if (!liveLocked(r)) continue;
      if (!r.waiting || r.let || time_() >= r.dueMs) return false;
      any = true;
    }
    return any;
  }

  std::size_t started() {
    std::lock_guard lock(mu_);
    return runs_.size();
  }

  // The runs started on one of `frames` (the moments of stills asked for, not those behind them).
  std::size_t startedOn(const std::vector<long long>& frames) {
    std::lock_guard lock(mu_);
    return std::size_t(std::count_if(runs_.begin(), runs_.end(), [&](const Record& r) {
      return std::find(frames.begin(), frames.end(), r.first) != frames.end();
    }));
  }

  bool live(std::size_t run) {
    std::lock_guard lock(mu_);
    return run < runs_.size() && liveLocked(runs_[run]);
  }

 private:
  // Neither stopped nor ended.
  static bool liveLocked(const Record& r) { return !r.over && !(r.abort && r.abort->aborted()); }

  const TestTime& time_;
  std::mutex mu_;
  std::condition_variable moved_;
  std::deque<Record> runs_;
};

// What the test's engine answers for the plan of a timeline of `seconds`, from the frame at or
// before the moment asked for.
struct TestPlans {
  std::string start = "held";  // what a run's first picture costs (ms), or "held"
  double stepMs = 0;           // what each next one costs
  double seconds = 60;
  std::string signature = "a";  // the composition; variant 1 when "b"

  Json operator()(const Json& args) const {
    const long long last = static_cast<long long>(seconds * kFps) - 1;
    const long long first = std::min(
        last, static_cast<long long>(std::floor(args.at("fromSec").get<double>() * kFps + 1e-6)));
    return Json{{"args",
                 {"fake", std::to_string(first), std::to_string(last + 1 - first), start,
                  std::to_string(stepMs), signature == "b" ? "1" : "0"}},
                {"cwd", "/tmp"},
                {"fps", kFps},
                {"fromSec", double(first) / kFps},
                {"durationSec", seconds},
                {"signature", signature}};
  }
};

// Whose runs compose the pictures: the test's, or ffmpeg's.
enum class Runs { Test, Ffmpeg };

// A page and what the window does for it, on the test's clock. Plans are answered at once on the
// asking thread, or held until answerPlans() when `holdPlans` is set.
struct Page {
  explicit Page(Runs kind = Runs::Test, std::string program = "ffmpeg") {
    router.add("preview_playback_plan", [this](ipc::Call call, ipc::Responder respond) {
      ++asked;
      std::function<Json(const Json&)> answer;
      {
        std::lock_guard lock(mu);
        askedArgs.push_back(call.args);
        answer = engine;
        if (holdPlans) {
          held.push_back([answer, args = call.args, respond] { reply(answer, args, respond); });
          return;
        }
      }
      reply(answer, call.args, respond);
    });
    playback.emplace(MonitorPlayback::Options{
        router,
        [this](std::uint64_t, std::string text) {
          std::lock_guard lock(mu);
          told.push_back(text);
        },
        [this](std::uint64_t, MonitorPicture picture) {
          std::lock_guard lock(mu);
          surface.push_back({time(), pictures.size(), 0});
          pictures.push_back(std::move(picture));
        },
        [this](std::uint64_t, double afterMs) {
          std::lock_guard lock(mu);
          surface.push_back({time(), std::nullopt, afterMs});
        },
        std::move(program),
        [this] { return time(); },
        kind == Runs::Test ? runs.composer() : MonitorPlayback::Composer{},
    });
  }

  static void reply(const std::function<Json(const Json&)>& answer, const Json& args,
                    const ipc::Responder& respond) {
    try {
      respond(answer(args));
    } catch (const std::exception& e) {
      respond(ipc::CommandError{e.what()});
    }
  }

  void answerPlans() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mu);
      holdPlans = false;
      now.swap(held);
    }
    for (auto& a : now) a();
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

  void tick(double timeSec, std::uint32_t generation = 1) {
    lastTickSec = timeSec;
    lastTickMs = time();
    playback->clock(1, clockAt(timeSec, generation, time()));
  }
  // The paused page asks for its picture at `timeSec`.
  void still(double timeSec, std::uint32_t generation) {
    playback->still(1, clockAt(timeSec, generation, time()));
  }
  void pause(std::uint32_t generation) { playback->pause(1, generation); }

  void advance(double ms) {
    time.ms = time() + ms;
    runs.changed();
    playback->timeMoved();
  }

  // Nothing moves until the clock does: no still is composing, or the one composing waits for its
  // cost to pass.
  void settle() {
    ASSERT_TRUE(waitFor([&] {
      const State s = playback->state();
      return (s != State::StillComposing && s != State::Scrubbing) || runs.waiting();
    }));
  }

  // Moves the clock in steps of 10 ms, each settled.
  void pass(double ms) {
    for (double passed = 0; passed < ms - 1e-9; passed += 10) {
      advance(10);
      settle();
    }
  }

  // The test's run starting now shows its first picture.
  void letRun() {
    ASSERT_TRUE(waitFor([&] { return runs.waiting(); }));
    runs.let();
  }

  // Lets the test's run show its first picture, then waits until the window last told `word`.
  void letRunUntilTold(const std::string& word) {
    letRun();
    ASSERT_TRUE(waitFor([&] { return toldLast(word); }));
  }

  // The run playing has handed over what it composes ahead of the page's clock now (the window's
  // line may be a frame behind the page's steps), or shows nothing yet.
  void catchUp() {
    const double clock = std::min(lastTickSec + (time() - lastTickMs) / 1000, lastTickSec + 0.3);
    const double upTo = clock + 0.25 - 2.0 / kFps;
    ASSERT_TRUE(waitFor([&] {
      if (playback->state() != State::Playing) return true;
      std::lock_guard lock(mu);
      return !pictures.empty() && pictures.back().timeSec >= upTo;
    }));
  }

  // Plays for `seconds` of the test's clock from `startSec`, a clock step every 20 ms. A run that
  // is starting is waited for unless it is the test's, held.
  void play(double startSec, double seconds, std::uint32_t generation = 1) {
    for (double elapsed = 0; elapsed < seconds - 1e-9; elapsed += 0.02) {
      tick(startSec + elapsed, generation);
      ASSERT_TRUE(waitFor([&] { return playback->state() != State::Starting || runs.waiting(); }));
      catchUp();
      advance(20);
    }
  }

  // The moment and generation `told` names after "paused "; none for "paused" alone.
  std::optional<std::pair<double, std::uint32_t>> pausedAnswer() {
    const std::string t = toldCopy().back();
    EXPECT_EQ(t.rfind("paused", 0), 0u) << t;
    if (t == "paused") return std::nullopt;
    std::istringstream in(t.substr(7));
    double sec = -1;
    std::uint32_t generation = 0;
    in >> sec >> generation;
    return std::pair{sec, generation};
  }

  std::size_t pictureCount() {
    std::lock_guard lock(mu);
    return pictures.size();
  }
  std::vector<std::string> toldCopy() {
    std::lock_guard lock(mu);
    return told;
  }
  bool toldLast(const std::string& word) {
    std::lock_guard lock(mu);
    return !told.empty() && told.back() == word;
  }
  // The frame the picture shows (its colour word).
  std::uint32_t frameOf(std::size_t picture) {
    std::lock_guard lock(mu);
    return pictures.at(picture).pixels.at(0);
  }
  // Ends the playback and every run of it: nothing reaches the surface after this.
  void close() { playback.reset(); }

  ipc::CommandRouter router;
  TestTime time;
  double lastTickSec = 0, lastTickMs = 0;
  TestRuns runs{time};
  TestPlans plans;
  std::function<Json(const Json&)> engine = [this](const Json& args) { return plans(args); };
  std::mutex mu;
  bool holdPlans = false;
  std::vector<std::function<void()>> held;
  std::vector<std::string> told;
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
  std::optional<MonitorPlayback> playback;
};

// Frames of one colour from a real ffmpeg, as the engine's plan would give them.
Json redFrames(const Json& args) {
  const double from = std::floor(args.at("fromSec").get<double>() * 30 + 1e-6) / 30;
  return Json{{"args",
               {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x8:r=30:d=3", "-f", "rawvideo",
                "-pix_fmt", "bgr0", "pipe:1"}},
              {"cwd", "/tmp"},
              {"fps", 30},
              {"fromSec", from},
              {"durationSec", from + 3},
              {"signature", "red"}};
}

TEST(MonitorPlayback, ComposesThePicturesForTheClocksMomentsAndStopsWithThePage) {
  Page page(Runs::Ffmpeg);
  page.engine = redFrames;
  page.tick(2.0);
  ASSERT_TRUE(waitFor([&] { return page.toldLast("native 1"); }));
  page.play(2.0, 1.0);
  EXPECT_EQ(page.asked.load(), 1);  // one run for steady playback
  {
    std::lock_guard lock(page.mu);
    ASSERT_GE(page.pictures.size(), 30u);
    EXPECT_EQ(page.askedArgs[0].at("projectId"), "p1");
    EXPECT_EQ(page.askedArgs[0].at("columns"), 16);
    EXPECT_EQ(page.askedArgs[0].at("rows"), 8);
    // At the clock: the page holds it until the run's first picture is up.
    EXPECT_NEAR(page.askedArgs[0].at("fromSec").get<double>(), 2.0, 1e-9);
    const MonitorPicture& first = page.pictures.front();
    EXPECT_NEAR(first.timeSec, 2.0, 1e-9);
    EXPECT_TRUE(first.show);
    EXPECT_EQ(first.columns, 16);
    EXPECT_EQ(first.rows, 8);
    EXPECT_EQ(first.x, 10);
    EXPECT_EQ(first.width, 32);
    ASSERT_EQ(first.pixels.size(), 16u * 8u);
    // bgr0 bytes read as 0x00RRGGBB: red.
    EXPECT_GE((first.pixels[0] >> 16) & 0xff, 0xf0u);
    EXPECT_LE(first.pixels[0] & 0xffff, 0x0404u);
    // Every frame in order, each shown one project frame after the one before.
    for (std::size_t i = 1; i < page.pictures.size(); ++i) {
      EXPECT_NEAR(page.pictures[i].timeSec - page.pictures[i - 1].timeSec, 1.0 / 30, 1e-9);
      EXPECT_NEAR(page.pictures[i].showAtMs - page.pictures[i - 1].showAtMs, 1000.0 / 30, 1e-6);
    }
  }
  EXPECT_EQ(page.toldCopy(), (std::vector<std::string>{"wait 1", "native 1"}));
  EXPECT_TRUE(page.playback->live(1));
  EXPECT_FALSE(page.playback->live(2));

  // The pause: the page is told the picture on the surface then (the last one whose moment had
  // come) and its generation, and those handed over for a later moment are not shown.
  page.advance(7);
  const double pausedMs = page.time();
  page.pause(1);
  EXPECT_FALSE(page.playback->live(1));
  EXPECT_EQ(page.playback->state(), State::Pausing);
  const auto answer = page.pausedAnswer();
  ASSERT_TRUE(answer);
  std::size_t count = 0;
  {
    std::lock_guard lock(page.mu);
    double onScreen = -1;
    for (const auto& p : page.pictures)
      if (p.showAtMs <= pausedMs + 1) onScreen = p.timeSec;
    EXPECT_NEAR(answer->first, onScreen, 1e-6);
    EXPECT_EQ(answer->second, 1u);
    const auto drop = std::find_if(page.surface.rbegin(), page.surface.rend(),
                                   [](const auto& e) { return !e.picture; });
    ASSERT_NE(drop, page.surface.rend());
    EXPECT_EQ(drop->dropAfterMs, pausedMs);
    count = page.pictures.size();
  }
  // Paused again with nothing of the window's on the surface: the answer names nothing.
  page.pause(1);
  EXPECT_EQ(page.toldCopy().back(), "paused");
  page.advance(1000);
  page.close();
  EXPECT_EQ(page.pictureCount(), count);
}

// Play pressed: the page holds its clock ("wait") until the run's first picture is up, or on a
// busy machine runs on once its hold has run out. Either way the run is kept, not started again,
// and its first picture is the one at the clock.
TEST(MonitorPlayback, KeepsARunThatIsStartingUntilItsFirstPicture) {
  for (const bool pageRunsOn : {false, true}) {
    SCOPED_TRACE(pageRunsOn ? "the page's clock runs on" : "the page holds its clock");
    Page page;
    page.tick(5.0, 3);
    EXPECT_EQ(page.toldCopy(), std::vector<std::string>{"wait 3"});
    EXPECT_EQ(page.playback->state(), State::Starting);
    if (pageRunsOn)
      page.play(5.0, 2.5, 3);
    else
      page.advance(800);
    EXPECT_EQ(page.asked.load(), 1);
    EXPECT_EQ(page.pictureCount(), 0u);
    const double letMs = page.time();
    page.letRun();
    ASSERT_TRUE(waitFor([&] { return page.toldCopy().size() == 2; }));
    EXPECT_EQ(page.toldCopy().back(), "native 3");
    std::lock_guard lock(page.mu);
    // The picture at the clock the run was asked for, shown as soon as it is composed.
    EXPECT_NEAR(page.pictures.front().timeSec, 5.0, 1e-9);
    EXPECT_EQ(page.pictures.front().showAtMs, letMs);
  }

  // Held still, the window does not run far past the picture it is held at; released, the page's
  // clock goes on from there with the same run.
  Page page;
  page.plans.start = "0";
  page.tick(5.0, 3);
  ASSERT_TRUE(waitFor([&] { return page.toldLast("native 3"); }));
  for (int i = 0; i < 40; ++i) {
    page.catchUp();
    page.advance(20);
  }
  page.catchUp();
  {
    std::lock_guard lock(page.mu);
    for (const auto& p : page.pictures) EXPECT_LE(p.timeSec, 5.0 + 0.3 + 0.25 + 1e-6);
  }
  page.play(5.0, 0.6, 3);
  EXPECT_EQ(page.asked.load(), 1);
  EXPECT_GE(page.pictureCount(), 20u);
}

TEST(MonitorPlayback, StartsAgainOnASeekOrANewPlanButNotForEveryStep) {
  Page page;
  page.plans.start = "0";
  page.play(1.0, 0.8);
  EXPECT_GE(page.pictureCount(), 3u);
  EXPECT_EQ(page.asked.load(), 1);
  page.play(8.0, 0.3);  // a seek while playing
  EXPECT_EQ(page.asked.load(), 2);
  page.play(8.3, 0.3, 2);  // an edit: a new plan
  EXPECT_EQ(page.asked.load(), 3);
  // Each new run starts at the clock, and the page is told to wait for it (its clock and sound
  // hold); the surface keeps its last picture meanwhile, and the page is never told to draw.
  std::lock_guard lock(page.mu);
  EXPECT_NEAR(page.askedArgs[1].at("fromSec").get<double>(), 8.0, 1e-9);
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
  Page refused;
  refused.engine = [](const Json&) -> Json { throw std::runtime_error("timeline is empty"); };
  refused.play(0, 0.3);
  EXPECT_EQ(refused.asked.load(), 1);
  EXPECT_EQ(refused.pictureCount(), 0u);
  EXPECT_EQ(refused.toldCopy(), (std::vector<std::string>{"wait 1", "page 1"}));
  EXPECT_FALSE(refused.playback->live(1));
  refused.play(0.3, 0.1, 2);
  EXPECT_EQ(refused.asked.load(), 2);
  EXPECT_EQ(refused.toldCopy().back(), "page 2");

  // The process fails after two pictures: the page is told to draw again.
  Page broken(Runs::Ffmpeg, "sh");
  broken.engine = [](const Json& args) {
    Json plan = redFrames(args);
    plan["args"] = {"-c", "head -c 1024 /dev/zero; exit 3"};
    return plan;
  };
  broken.tick(0);
  ASSERT_TRUE(waitFor([&] { return broken.toldCopy().size() == 3; }));
  EXPECT_EQ(broken.toldCopy(), (std::vector<std::string>{"wait 1", "native 1", "page 1"}));
  EXPECT_EQ(broken.pictureCount(), 2u);
  EXPECT_FALSE(broken.playback->live(1));
}

TEST(MonitorPlayback, StillsAreOnePictureOfThePausedPageShownAtOnce) {
  Page page;
  page.still(4.0, 5);
  EXPECT_EQ(page.playback->state(), State::StillComposing);
  page.letRun();
  ASSERT_TRUE(waitFor([&] { return !page.toldCopy().empty(); }));
  EXPECT_EQ(page.toldCopy(), std::vector<std::string>{"still 5"});
  {
    std::lock_guard lock(page.mu);
    ASSERT_EQ(page.pictures.size(), 1u);
    EXPECT_NEAR(page.pictures[0].timeSec, 4.0, 1e-9);
    EXPECT_EQ(page.pictures[0].showAtMs, page.time());
    EXPECT_NEAR(page.askedArgs[0].at("fromSec").get<double>(), 4.0, 1e-9);
  }
  EXPECT_EQ(page.pictureCount(), 1u);  // the run waits, open, with its next picture
  page.settle();
  EXPECT_EQ(page.playback->state(), State::Idle);
  EXPECT_TRUE(page.runs.live(0));
  // And a run composes the moments just before it, for a step back; none of them is shown.
  EXPECT_EQ(page.asked.load(), 2);
  {
    std::lock_guard lock(page.mu);
    const double behind = page.askedArgs[1].at("fromSec").get<double>();
    EXPECT_TRUE(behind < 4.0 && behind >= 4.0 - 20.0 / kFps) << behind;
  }
  EXPECT_TRUE(page.runs.live(1));
  EXPECT_EQ(page.pictureCount(), 1u);

  // Play from the still: a run as ever, the page held until its first picture; the open one ends.
  page.plans.start = "0";
  page.play(4.0, 0.5, 8);
  ASSERT_TRUE(waitFor([&] { return page.toldCopy().back() == "native 8"; }));
  EXPECT_FALSE(page.runs.live(0));

  // A still the engine refuses is left to the page.
  Page refused;
  refused.engine = [](const Json&) -> Json { throw std::runtime_error("timeline is empty"); };
  refused.still(1.0, 2);
  ASSERT_TRUE(waitFor([&] { return !refused.toldCopy().empty(); }));
  EXPECT_EQ(refused.toldCopy(), std::vector<std::string>{"page 2"});
  EXPECT_EQ(refused.pictureCount(), 0u);
}

// The paused playhead moving faster than a still is composed: the monitor's slider or the
// timeline's ruler dragged, or frame steps with a held key. Each gesture must show pictures while
// it moves, every one of a moment asked for and in the order asked, and end on the last moment.
// A new run's first picture costs 300 ms here, and reading an open run on 40 ms a picture.
TEST(MonitorPlayback, StillsFollowAPlayheadMovingFasterThanTheyAreComposed) {
  struct Gesture {
    const char* name;
    double fromSec, stepSec;
    int steps;
    int everyMs;
    double timelineSec;
    bool planAgain = false;  // the page sends its plan again at every third step
  };
  const Gesture gestures[] = {
      {"slider drag forward", 3.0, 0.14, 50, 50, 12},
      {"ruler drag back", 11.0, -0.1, 36, 100, 12},
      {"frame steps", 2.0, 1.0 / 30, 30, 100, 12},
      {"brisk slider drag over a five-minute timeline", 20.0, 3.0, 60, 50, 300},
      {"brisk slider drag back over it", 280.0, -3.0, 60, 50, 300},
      {"brisk drag while the page's plan comes again", 20.0, 3.0, 60, 50, 300, true},
  };
  for (const Gesture& g : gestures) {
    SCOPED_TRACE(g.name);
    Page page;
    page.plans.start = "300";
    page.plans.stepMs = 40;
    page.plans.seconds = g.timelineSec;
    std::vector<double> asked;
    std::uint32_t generation = 10;
    // The playhead rests where the gesture starts, its picture shown.
    page.still(g.fromSec - g.stepSec, generation);
    page.settle();
    page.advance(300);
    ASSERT_TRUE(waitFor([&] { return page.pictureCount() == 1; }));
    page.settle();
    page.advance(2000);
    const double began = page.time();
    for (int i = 0; i < g.steps; ++i) {
      const double t = std::round((g.fromSec + i * g.stepSec) * kFps) / kFps;
      asked.push_back(t);
      page.still(t, ++generation);
      page.settle();
      if (g.planAgain && i % 3 == 2) {
        page.still(t, ++generation);  // the same moment in the page's new plan
        page.settle();
      }
      page.pass(g.everyMs);
    }
    const double released = page.time();
    const std::string last = "still " + std::to_string(generation);
    for (int i = 0; i < 500 && !page.toldLast(last); ++i) page.pass(10);
    ASSERT_TRUE(page.toldLast(last));
    std::lock_guard lock(page.mu);
    std::vector<double> shownMs;
    for (std::size_t i = 1; i < page.pictures.size(); ++i) {
      const MonitorPicture& p = page.pictures[i];
      if (p.showAtMs <= released) shownMs.push_back(p.showAtMs);
      EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](double t) {
        return std::fabs(t - p.timeSec) < 1e-6;
      })) << p.timeSec;
      EXPECT_EQ(p.pixels.at(0), std::uint32_t(std::llround(p.timeSec * kFps))) << p.timeSec;
      if (i > 1) {
        EXPECT_EQ(p.timeSec > page.pictures[i - 1].timeSec, g.stepSec > 0)
            << "in the order asked: " << page.pictures[i - 1].timeSec << " then " << p.timeSec;
      }
    }
    // A new run's picture takes longer than a step. Never more than a start (and a step) passes
    // without a new picture while it moves, and five come each second on the whole: the run of a
    // later step starts beside the one in hand half way through it.
    ASSERT_GE(shownMs.size(), 2u);
    double longest = std::max(shownMs.front() - began, released - shownMs.back());
    for (std::size_t i = 1; i < shownMs.size(); ++i)
      longest = std::max(longest, shownMs[i] - shownMs[i - 1]);
    EXPECT_LE(longest, 300 + g.everyMs);
    EXPECT_GE(double(shownMs.size()), (released - began) / 200 - 1);
    EXPECT_NEAR(page.pictures.back().timeSec, asked.back(), 1e-6);
  }
}

// The playhead moving faster than a playing run starts: the slider dragged or keys pressed while
// playing, forward by long strides (a long timeline) or back by a little or a frame. Each move is
// a new generation of the page's (a jump). A run's first picture costs 300 ms here: the run in hand
// shows it before the latest move's replaces it, so pictures come while the playhead moves, each
// of a moment the page asked for, and the last run is the last move's.
TEST(MonitorPlayback, PlayingRunsFollowAPlayheadMovingFasterThanTheyStart) {
  struct Gesture {
    const char* name;
    double fromSec, stepSec;
    int steps;
    int everyMs;
    double timelineSec;
  };
  const Gesture gestures[] = {
      {"brisk slider drag forward over a five-minute timeline", 20.0, 3.0, 30, 50, 300},
      {"slider drag back", 11.0, -0.1, 30, 50, 12},
      {"Left steps", 8.0, -1.0 / kFps, 25, 60, 12},
      {"Shift+Right steps far apart", 2.0, 5.0 / kFps, 8, 200, 12},
  };
  for (const Gesture& g : gestures) {
    SCOPED_TRACE(g.name);
    Page page;
    page.plans.start = "0";
    page.plans.seconds = g.timelineSec;
    std::uint32_t generation = 1;
    page.play(g.fromSec - g.stepSec - 0.2, 0.2, generation);  // on to a step before the first move
    page.plans.start = "300";
    page.plans.stepMs = 30;
    // Settled: every live run waits for its next picture's cost.
    const auto settle = [&] { ASSERT_TRUE(waitFor([&] { return page.runs.waiting(); })); };
    const double began = page.time();
    std::vector<double> asked;
    double lastMoveMs = 0;
    for (int i = 0; i < g.steps; ++i) {
      const double t = std::round((g.fromSec + i * g.stepSec) * kFps) / kFps;
      asked.push_back(t);
      lastMoveMs = page.time();
      page.tick(t, ++generation);
      for (int passed = 0; passed < g.everyMs; passed += 10) {
        settle();
        page.advance(10);
      }
    }
    const double released = page.time();
    const std::string last = "native " + std::to_string(generation);
    for (int i = 0; i < 100 && !page.toldLast(last); ++i) {
      settle();
      page.advance(10);
    }
    ASSERT_TRUE(page.toldLast(last));
    std::lock_guard lock(page.mu);
    // The pictures handed to the surface from the first move on, and when.
    std::vector<double> shownMs;
    std::vector<double> afterLastMove;
    for (const auto& e : page.surface) {
      if (!e.picture || e.atMs <= began) continue;
      const MonitorPicture& p = page.pictures[*e.picture];
      EXPECT_EQ(p.pixels.at(0), std::uint32_t(std::llround(p.timeSec * kFps))) << p.timeSec;
      if (e.atMs > lastMoveMs) afterLastMove.push_back(p.timeSec);
      if (e.atMs > released) continue;
      shownMs.push_back(p.showAtMs);
      EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](double t) {
        return std::fabs(t - p.timeSec) < 1e-6;
      })) << p.timeSec;
    }
    // A start and a step between pictures at most, while it moves.
    ASSERT_GE(shownMs.size(), 2u);
    double longest = std::max(shownMs.front() - began, released - shownMs.back());
    for (std::size_t i = 1; i < shownMs.size(); ++i)
      longest = std::max(longest, shownMs[i] - shownMs[i - 1]);
    EXPECT_LE(longest, 300 + g.everyMs + 20);
    // After the last move, the picture in hand then (if any) and the last move's.
    const auto lastMove = std::find_if(afterLastMove.begin(), afterLastMove.end(), [&](double t) {
      return std::fabs(t - asked.back()) < 1e-6;
    });
    ASSERT_NE(lastMove, afterLastMove.end());
    EXPECT_LE(lastMove - afterLastMove.begin(), 1);
  }
}

// Movements back, playing or paused, faster than runs start (300 ms a start, 40 ms each picture
// after): the pictures follow them while they move, each of a moment asked for and in their
// direction, and the last is the playhead's. A moment played a moment ago, passed on the way, or
// composed behind the paused picture shows at once; the others wait for a start at most.
TEST(MonitorPlayback, MovementsBackShowPicturesWhileTheyMove) {
  struct Gesture {
    const char* name;
    bool playing;
    double stepSec;
    int steps;
    int everyMs;
    std::size_t leastShown;  // pictures while it moves
  };
  const Gesture gestures[] = {
      // Within the second just played: a picture each step.
      {"Left steps while playing", true, -1.0 / kFps, 15, 50, 15},
      {"slider drag back while playing", true, -0.1, 20, 50, 10},
      // After a paused seek and a pause as long as a start and a few pictures.
      {"a Left step while paused", false, -1.0 / kFps, 1, 50, 1},
      {"Left steps while paused", false, -1.0 / kFps, 15, 100, 10},
      {"ruler drag back while paused", false, -0.1, 20, 100, 8},
  };
  for (const Gesture& g : gestures) {
    SCOPED_TRACE(g.name);
    Page page;
    page.plans.seconds = 12;
    std::uint32_t generation = 1;
    const double fromSec = 7.0;
    if (g.playing) {
      page.plans.start = "0";
      page.play(fromSec - 1.0, 1.0, generation);  // played on to the first move
      page.plans.start = "300";
      page.plans.stepMs = 30;
    } else {
      page.plans.start = "300";
      page.plans.stepMs = 40;
      page.still(fromSec, generation);
      page.settle();
      page.pass(300);
      ASSERT_TRUE(page.toldLast("still 1"));
      // The run behind it composes its moments, then ends.
      for (int i = 0; i < 2000 && (page.runs.started() < 2 || page.runs.live(1)); ++i) {
        page.advance(10);
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_FALSE(page.runs.live(1));
      page.settle();
    }
    const auto settle = [&] {
      if (g.playing)
        ASSERT_TRUE(waitFor([&] { return page.runs.waiting(); }));
      else
        page.settle();
    };
    const double began = page.time();
    const std::size_t before = page.pictureCount();
    std::vector<double> asked;
    for (int i = 1; i <= g.steps; ++i) {
      const double t = std::round((fromSec + i * g.stepSec) * kFps) / kFps;
      asked.push_back(t);
      if (g.playing)
        page.tick(t, ++generation);
      else
        page.still(t, ++generation);
      for (int passed = 0; passed < g.everyMs; passed += 10) {
        settle();
        page.advance(10);
      }
    }
    const double released = page.time();
    const std::string last = (g.playing ? "native " : "still ") + std::to_string(generation);
    for (int i = 0; i < 200 && !page.toldLast(last); ++i) {
      settle();
      page.advance(10);
    }
    ASSERT_TRUE(page.toldLast(last));
    std::lock_guard lock(page.mu);
    std::vector<double> shownMs;
    std::optional<double> lastSec;
    // (A stop puts the picture on the surface then, the playhead's, there again: no new picture.)
    const double atRest = fromSec;
    for (std::size_t i = before; i < page.pictures.size(); ++i) {
      const MonitorPicture& p = page.pictures[i];
      EXPECT_EQ(p.pixels.at(0), std::uint32_t(std::llround(p.timeSec * kFps))) << p.timeSec;
      if (!lastSec && g.playing && std::fabs(p.timeSec - atRest) < 1e-6) continue;
      // The playing run after the last move goes on forward from it.
      if (g.playing && lastSec && std::fabs(*lastSec - asked.back()) < 1e-6) break;
      EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [&](double t) {
        return std::fabs(t - p.timeSec) < 1e-6;
      })) << p.timeSec;
      if (lastSec) EXPECT_LT(p.timeSec, *lastSec) << "against the movement after " << *lastSec;
      if (p.showAtMs <= released) shownMs.push_back(p.showAtMs);
      lastSec = p.timeSec;
    }
    ASSERT_TRUE(lastSec);
    EXPECT_NEAR(*lastSec, asked.back(), 1e-6);  // the playhead's
    EXPECT_GE(shownMs.size(), g.leastShown);
    double longest = shownMs.empty() ? released - began : shownMs.front() - began;
    for (std::size_t i = 1; i < shownMs.size(); ++i)
      longest = std::max(longest, shownMs[i] - shownMs[i - 1]);
    if (!shownMs.empty()) longest = std::max(longest, released - shownMs.back());
    EXPECT_LE(longest, 300 + g.everyMs + 20);
  }
}

// A still asked while another composes: the one in hand, of a moved playhead, is finished and
// shown first (however long since it was asked), then the new one; one of an edit's (the same
// moment in a new plan) is given up, and only the new one is shown.
TEST(MonitorPlayback, AStillComposingIsFinishedFirstUnlessItIsAnEdits) {
  struct Case {
    const char* name;
    bool afterEdit;
    std::vector<std::string> told;
    std::vector<std::uint32_t> frames;
  };
  const Case cases[] = {
      {"a click while a still composes", false, {"still 1", "still 2", "still 3"}, {30, 45, 270}},
      {"a click while an edit's still composes", true, {"still 1", "still 3"}, {30, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    page.plans.start = "400";
    page.plans.stepMs = 40;
    page.still(1.0, 1);
    page.settle();
    page.advance(400);
    ASSERT_TRUE(waitFor([&] { return page.pictureCount() == 1; }));
    page.settle();
    page.advance(2000);
    page.plans.start = "1500";  // the still in hand takes long
    if (c.afterEdit) {
      page.plans.signature = "b";
      page.still(1.0, 2);
    } else {
      page.still(1.5, 2);
    }
    page.settle();
    EXPECT_EQ(page.playback->state(), State::StillComposing);
    page.advance(1000);
    page.plans.start = "1000";  // the click's run, started beside, comes after the one in hand
    page.still(c.afterEdit ? 2.0 : 9.0, 3);
    page.settle();
    EXPECT_EQ(page.playback->state(), c.afterEdit ? State::StillComposing : State::Scrubbing);
    for (int i = 0; i < 300 && !page.toldLast("still 3"); ++i) page.pass(10);
    page.advance(2000);
    page.settle();
    EXPECT_EQ(page.toldCopy(), c.told);
    ASSERT_EQ(page.pictureCount(), c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_EQ(page.frameOf(i) % 100000, c.frames[i]);
  }
}

// Another project opened while a step of a movement is in hand (its picture composing, or its
// plan asked for): the movement is over, and no picture of the project left behind is shown after
// the switch; the new project's is the next one.
TEST(MonitorPlayback, AnotherProjectEndsTheMovementInHand) {
  for (const bool planAsked : {false, true}) {
    SCOPED_TRACE(planAsked ? "the step's plan asked for" : "the step's picture composing");
    Page page;
    page.plans.start = "300";
    page.plans.stepMs = 40;
    page.still(1.0, 1);
    page.settle();
    page.pass(300);
    ASSERT_TRUE(waitFor([&] { return page.pictureCount() == 1; }));
    page.settle();
    page.advance(2000);
    page.holdPlans = planAsked;
    page.still(3.0, 2);  // a step of a drag, far enough on for a new run
    if (!planAsked) page.settle();
    ASSERT_EQ(page.playback->state(), State::StillComposing);
    page.plans.signature = "b";  // the other project's pictures
    MonitorClock other = Page::clockAt(0.0, 3, page.time());
    other.projectId = "p2";
    page.playback->still(1, other);
    page.answerPlans();
    page.settle();
    for (int i = 0; i < 100 && !page.toldLast("still 3"); ++i) page.pass(10);
    page.advance(2000);
    page.settle();
    EXPECT_EQ(page.toldCopy(), (std::vector<std::string>{"still 1", "still 3"}));
    ASSERT_EQ(page.pictureCount(), 2u);
    EXPECT_EQ(page.frameOf(1), 100000u);  // the other project's frame 0
  }
}

// The still run is held open after its picture: a still further on is read on from it when that
// costs less than a new run's start (40 ms a picture against 300 ms here), and the same graph
// composes it; a still behind it, far ahead of it, or of another composition starts a new run.
TEST(MonitorPlayback, AStillRunHeldOpenIsReadOnToStillsAhead) {
  struct Step {
    const char* name;
    long long frame;
    const char* signature;
    std::size_t runs;  // started by then
    double costMs;     // until the picture shows
  };
  const Step steps[] = {
      {"a paused seek", 30, "a", 1, 300},
      {"a frame step: the picture waiting in the pipe", 31, "a", 1, 0},
      {"a seek six pictures on", 38, "a", 1, 6 * 40},
      {"a seek far on", 90, "a", 2, 300},
      {"a seek back", 60, "a", 3, 300},
      {"a frame step after an edit", 61, "b", 4, 300},
      {"a frame step in the new plan", 62, "b", 4, 0},
  };
  Page page;
  page.plans.start = "300";
  page.plans.stepMs = 40;
  std::uint32_t generation = 0;
  std::vector<long long> asked;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    asked.push_back(s.frame);
    page.plans.signature = s.signature;
    page.advance(2000);
    const std::size_t before = page.pictureCount();
    const double askedMs = page.time();
    page.still(double(s.frame) / kFps, ++generation);
    page.settle();
    page.pass(s.costMs);
    ASSERT_TRUE(waitFor([&] { return page.pictureCount() == before + 1; }));
    page.settle();
    EXPECT_EQ(page.toldCopy().back(), "still " + std::to_string(generation));
    EXPECT_EQ(page.runs.startedOn(asked), s.runs);
    EXPECT_EQ(page.frameOf(before) % 100000, std::uint32_t(s.frame));
    EXPECT_EQ(page.frameOf(before) / 100000, std::string(s.signature) == "b" ? 1u : 0u);
    std::lock_guard lock(page.mu);
    EXPECT_EQ(page.pictures.back().showAtMs, askedMs + s.costMs);
  }
}

// The same with ffmpeg: a frame step after a still is the next picture of the same process.
TEST(MonitorPlayback, AFrameStepReadsOnFromTheProcessOfTheStillBefore) {
  const std::string counter =
      (std::filesystem::temp_directory_path() / ("rk-still-runs-" + std::to_string(::getpid())))
          .string();
  std::filesystem::remove(counter);
  Page page(Runs::Ffmpeg, "sh");
  page.engine = [counter](const Json& args) {
    Json plan = redFrames(args);
    std::ostringstream command;
    // Counted from the first still on (not the run composing the moments before it).
    if (args.at("fromSec").get<double>() >= 1.0 - 1e-9)
      command << "echo run >> '" << counter << "'; ";
    command << "exec ffmpeg";
    for (const auto& a : plan["args"]) command << " '" << a.get<std::string>() << "'";
    plan["args"] = {"-c", command.str()};
    return plan;
  };
  page.still(1.0, 1);
  ASSERT_TRUE(waitFor([&] { return page.toldLast("still 1"); }));
  page.still(1.0 + 1.0 / 30, 2);
  ASSERT_TRUE(waitFor([&] { return page.toldLast("still 2"); }));
  page.close();
  std::ifstream runs(counter);
  int started = 0;
  for (std::string line; std::getline(runs, line);) ++started;
  EXPECT_EQ(started, 1);
  std::lock_guard lock(page.mu);
  ASSERT_EQ(page.pictures.size(), 2u);
  EXPECT_NEAR(page.pictures[1].timeSec, 1.0 + 1.0 / 30, 1e-9);
  std::filesystem::remove(counter);
}

// Space pressed while playing, at each point of a seek's new run, and with the pause reaching the
// window before the seek's clock: the answer names the picture on the surface and the generation
// it was composed for. Before the seek's run shows its first picture that is the old run's, of a
// generation before the seek (the page keeps its playhead at the seek); after, the seek's. A clock
// of the paused generation that comes after the pause is late and starts nothing.
TEST(MonitorPlayback, APauseNamesThePictureAndItsGenerationWheneverItComes) {
  enum class When { PlanAsked, RunStarting, RunShows, BeforeTheSeek };
  struct Case {
    const char* name;
    When when;
    std::uint32_t namedGeneration;
  };
  const Case cases[] = {
      {"while the plan is asked", When::PlanAsked, 1},
      {"while the run starts", When::RunStarting, 1},
      {"after the run's first picture", When::RunShows, 2},
      {"before the seek's clock reaches the window", When::BeforeTheSeek, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    page.plans.start = "0";
    page.play(1.0, 0.6, 1);
    ASSERT_EQ(page.toldCopy()[1], "native 1");
    page.plans.start = "held";
    page.holdPlans = c.when == When::PlanAsked;
    // The seek: the page moves its plan generation and holds its clock at the target.
    if (c.when != When::BeforeTheSeek) {
      page.tick(8.0, 2);
      EXPECT_EQ(page.toldCopy().back(), "wait 2");
      EXPECT_EQ(page.playback->state(), State::Starting);
    }
    if (c.when == When::RunShows) {
      page.letRunUntilTold("native 2");
    }
    page.advance(50);
    page.pause(2);
    const auto answer = page.pausedAnswer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->second, c.namedGeneration);
    EXPECT_NEAR(answer->first, c.namedGeneration == 2 ? 8.0 : 1.6, 0.05);
    EXPECT_EQ(page.playback->state(), State::Pausing);
    const int asked = page.asked.load();
    const std::size_t count = page.pictureCount();
    if (c.when == When::BeforeTheSeek) page.tick(8.0, 2);  // late
    page.answerPlans();
    page.runs.let();
    page.advance(1000);
    EXPECT_EQ(page.playback->state(), State::Pausing);
    EXPECT_EQ(page.asked.load(), asked);
    // Nothing of the given-up run reaches the surface afterwards.
    page.close();
    EXPECT_EQ(page.pictureCount(), count);
  }
}

// The surface as the window runs it: pictures are painted at their moments by a painter of their
// own, from a queue they reach ahead of time, while what a stop sends after them (the drop, and
// anything after it) crosses the window's main loop first, which a busy page holds up by
// `delayMs`. The time of the picture left painted.
double paintedAfterStop(const Page& page, double stopMs, double delayMs) {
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
    const double at = e.atMs < stopMs ? e.atMs : std::max(e.atMs, stopMs + delayMs);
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

// A pause while playing, or an edit while playing and a pause before the edit's run shows its
// first picture, names the picture left on the surface, and the surface ends on that very picture
// however late what the stop sends reaches it (pictures are handed over ahead of their moments):
// nothing composed ahead is shown after it. Stopped at several points of a frame, on a quiet and
// on a busy window.
TEST(MonitorPlayback, AStopLeavesThePictureItNamesOnTheSurface) {
  for (const bool edit : {false, true}) {
    for (const double delayMs : {0.0, 120.0}) {
      for (const int offsetMs : {0, 17}) {
        SCOPED_TRACE(std::string(edit ? "an edit, then a pause" : "a pause") +
                     ", main loop late by " + std::to_string(delayMs) + " ms, stopped " +
                     std::to_string(offsetMs) + " ms into a frame");
        Page page;
        page.plans.start = "0";
        page.play(1.0, 0.8);
        page.advance(offsetMs);
        page.catchUp();
        const double stopMs = page.time();
        if (edit) {
          // The edit's clock, on the line: the page's playhead is where the pictures are, and
          // the composition another (no picture kept answers for it).
          page.plans.start = "held";
          page.plans.signature = "b";
          page.tick(1.8 + offsetMs / 1000.0, 2);
          EXPECT_EQ(page.toldCopy().back(), "wait 2");
          page.advance(100);
        }
        page.pause(2);
        const auto answer = page.pausedAnswer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->second, 1u);
        std::lock_guard lock(page.mu);
        EXPECT_NEAR(paintedAfterStop(page, stopMs, delayMs), answer->first, 1e-5);
        EXPECT_NEAR(answer->first, 1.0 + std::floor((0.8 + offsetMs / 1000.0) * kFps) / kFps,
                    1.0 / kFps + 1e-6);
      }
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
    std::size_t runs;
  };
  const Case cases[] = {
      {"composing, the same picture", false, true, {"still 2"}, 1},
      {"composing, another picture", false, false, {"still 2"}, 2},
      {"shown, the same picture", true, true, {"still 1", "still 2"}, 1},
      {"shown, another picture", true, false, {"still 1", "still 2"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    page.still(1.0, 1);
    page.settle();
    if (c.firstShown) {
      page.letRun();
      ASSERT_TRUE(waitFor([&] { return page.pictureCount() == 1; }));
      page.settle();
    }
    if (!c.samePicture) page.plans.signature = "b";
    page.still(1.0, 2);
    page.settle();
    if (!(c.firstShown && c.samePicture)) page.letRun();  // the one in hand, or a new run
    ASSERT_TRUE(waitFor([&] { return page.toldCopy().size() == c.told.size(); }));
    page.settle();
    EXPECT_EQ(page.toldCopy(), c.told);
    EXPECT_EQ(page.runs.startedOn({30}), c.runs);
    EXPECT_EQ(page.frameOf(page.pictureCount() - 1) / 100000, c.samePicture ? 0u : 1u);
  }
}

// The states the page's messages move the window through, one row an event, with what the page
// is told.
TEST(MonitorPlayback, MovesBetweenItsStatesAsThePageAsks) {
  Page page;
  page.plans.stepMs = 40;
  struct Row {
    const char* event;
    std::function<void()> act;
    State state;
    std::string told;                                   // the last word by then
    std::optional<std::uint32_t> shows = std::nullopt;  // the frame on the surface then
  };
  const Row rows[] = {
      {"nothing yet", [] {}, State::Idle, ""},
      {"play", [&] { page.tick(2.0, 1); }, State::Starting, "wait 1"},
      {"the run's first picture", [&] { page.letRunUntilTold("native 1"); }, State::Playing,
       "native 1"},
      {"a step of the clock", [&] { page.tick(2.0, 1); }, State::Playing, "native 1"},
      {"a seek while playing", [&] { page.tick(8.0, 2); }, State::Starting, "wait 2"},
      {"the pause", [&] { page.pause(2); }, State::Pausing, "paused 2.000000 1"},
      {"the seek's clock, late", [&] { page.tick(8.0, 2); }, State::Pausing, "paused 2.000000 1"},
      {"the paused picture asked for", [&] { page.still(8.0, 3); }, State::StillComposing,
       "paused 2.000000 1"},
      {"another moment while the pause's still composes", [&] { page.still(8.1, 4); },
       State::StillComposing, "paused 2.000000 1"},
      {"the next step of a drag", [&] { page.still(8.2, 5); }, State::Scrubbing,
       "paused 2.000000 1"},
      {"the still in hand shown first", [&] { page.letRunUntilTold("still 4"); }, State::Scrubbing,
       "still 4"},
      {"the latest shown",
       [&] {
         page.settle();
         page.pass(200);
       },
       State::Idle, "still 5"},
      {"a Left step to a moment passed on the way: its picture at once",
       [&] { page.still(8.1, 6); }, State::Idle, "still 6", 243},
      {"play again: the still's picture stands for the run's first", [&] { page.tick(8.1, 7); },
       State::Starting, "wait 7", 243},
      {"a seek while its run starts: nothing of it to show, the seek's starts",
       [&] { page.tick(4.0, 8); }, State::Starting, "wait 8"},
      {"another seek: the run in hand goes on", [&] { page.tick(3.0, 9); }, State::Starting,
       "wait 8"},
      {"the run in hand shows its first picture; the latest seek's starts",
       [&] { page.letRunUntilTold("wait 9"); }, State::Starting, "wait 9", 120},
      {"the latest seek's first picture", [&] { page.letRunUntilTold("native 9"); }, State::Playing,
       "native 9", 90},
      {"played on, a picture every 40 ms",
       [&] {
         for (int i = 0; i < 20; ++i) {
           page.tick(3.0 + 0.04 * i, 9);
           ASSERT_TRUE(waitFor([&] { return page.runs.waiting(); }));
           page.advance(40);
         }
       },
       State::Playing, "native 9"},
      {"a Left step while playing: the picture played there at once, its run starting",
       [&] { page.tick(3.4, 10); }, State::Starting, "wait 10", 102},
      {"another: the one before gives way", [&] { page.tick(3.4 - 1.0 / kFps, 11); },
       State::Starting, "wait 11", 101},
      {"the page takes the picture back", [&] { page.playback->stop(1); }, State::Idle, "wait 11"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.event);
    r.act();
    EXPECT_EQ(page.playback->state(), r.state);
    const auto told = page.toldCopy();
    EXPECT_EQ(told.empty() ? "" : told.back(), r.told);
    if (r.shows) EXPECT_EQ(page.frameOf(page.pictureCount() - 1), *r.shows);
  }
}

}  // namespace
}  // namespace rk::host
