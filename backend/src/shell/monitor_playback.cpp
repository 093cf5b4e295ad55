#include "shell/monitor_playback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/abort_signal.h"
#include "lib/process.h"

namespace rk::host {

namespace {

// The page's clock is run on from its last step by at most this (its steps come at the pace of
// its main thread; a hold stops them).
constexpr double kRunOnSec = 0.3;
// Pictures are composed this far ahead of the clock; further on the run waits (and ffmpeg with it,
// on its full pipe).
constexpr double kComposeAheadSec = 0.25;
// The page publishes its clock when it reaches a new project frame, at its next display frame and
// after its own work: each step comes a little late, by a varying amount. The window keeps one
// steady line through the steps, moved forward to the earliest of them and taken back only when the
// page's clock falls behind it by more than this (a hold, a seek back).
constexpr double kResyncSec = 0.1;
// A run starts this far past the clock: about the time its first picture takes.
constexpr double kStartLeadSec = 0.4;
// A late picture is dropped unless none was shown for this long.
constexpr double kStillMs = 150;
// A run further behind the clock than this, or ahead of it by more than this, starts again.
constexpr double kBehindSec = 1.0;
constexpr double kBackSec = 0.5;

// What a run composes: a change of any part of it needs a new one.
struct Wanted {
  std::string projectId;
  std::uint32_t generation = 0;
  int columns = 0, rows = 0;
  friend bool operator==(const Wanted&, const Wanted&) = default;
};

Wanted wantedOf(const MonitorClock& c) {
  return {c.projectId, c.generation, c.columns, c.rows};
}

}  // namespace

struct Run {
  std::uint64_t session = 0;
  Wanted wanted;
  double fromSec = 0;
  double endSec = 0;
  int fps = 30;
  AbortSignal abort;
  // Guarded by the playback's mutex.
  double nextSec = 0;  // the moment of the next picture the run hands over
  bool delivered = false;
  bool ended = false;
  std::thread thread;
};

struct MonitorPlayback::Impl : std::enable_shared_from_this<MonitorPlayback::Impl> {
  explicit Impl(Options o) : options(std::move(o)) {}

  Options options;
  mutable std::mutex mu;
  std::condition_variable wake;
  std::uint64_t session = 0;
  bool haveClock = false;
  MonitorClock latest;
  // The steady line: the page's clock reads originSec at originMs.
  double originMs = 0, originSec = 0;
  std::shared_ptr<Run> run;
  // A plan asked of the engine and not yet answered.
  bool asking = false;
  // What the window could not compose: the page draws it.
  std::optional<Wanted> failed;
  bool toldNative = false;
  // When the last picture handed over is shown.
  double lastShownMs = 0;
  std::vector<std::shared_ptr<Run>> stopped;

  // The page's clock now, on the steady line, never further than a run-on past its last step.
  double clockNowLocked() const {
    return std::min(originSec + (realTimeMs() - originMs) / 1000.0, latest.timeSec + kRunOnSec);
  }

  // When the clock reads `sec`, in the system's real-time milliseconds.
  double momentOfLocked(double sec) const { return originMs + (sec - originSec) * 1000.0; }

  void followLocked(const MonitorClock& c) {
    const double onLine = originSec + (c.atMs - originMs) / 1000.0;
    if (!haveClock || onLine < c.timeSec || onLine > c.timeSec + kResyncSec) {
      originMs = c.atMs;
      originSec = c.timeSec;
    }
    latest = c;
    haveClock = true;
  }

  void tellLocked(bool native) {
    if (toldNative == native) return;
    toldNative = native;
    if (options.tell) options.tell(session, native ? "native" : "page");
  }

  void stopRunLocked() {
    if (!run) return;
    run->abort.abort("stopped");
    stopped.push_back(std::move(run));
    run.reset();
    wake.notify_all();
    if (options.dropWaiting) options.dropWaiting(session);
  }

  // Joins the threads of runs that have ended; never under the mutex (they take it to end).
  void reap() {
    std::vector<std::shared_ptr<Run>> done;
    {
      std::lock_guard lock(mu);
      auto ended = std::stable_partition(stopped.begin(), stopped.end(),
                                         [](const auto& r) { return !r->ended; });
      done.assign(std::make_move_iterator(ended), std::make_move_iterator(stopped.end()));
      stopped.erase(ended, stopped.end());
    }
    for (auto& r : done)
      if (r->thread.joinable()) r->thread.join();
  }

  // Whether the run can go on showing the clock's moments.
  bool keeps(const Run& r, double now) const {
    if (!r.delivered) return now <= r.fromSec + kBehindSec;
    if (r.ended) return now >= r.endSec - 1.0 / r.fps && now < r.endSec + kBehindSec;
    return now >= r.nextSec - kComposeAheadSec - kBackSec && now <= r.nextSec + kBehindSec;
  }

  void clock(std::uint64_t from, const MonitorClock& c) {
    reap();
    std::optional<ipc::Call> request;
    {
      std::lock_guard lock(mu);
      if (from != session) {
        stopRunLocked();
        toldNative = false;
        failed.reset();
        haveClock = false;
        session = from;
      }
      followLocked(c);
      wake.notify_all();
      const Wanted want = wantedOf(c);
      if (failed && *failed == want) return;
      const double now = clockNowLocked();
      if (run && run->wanted == want && keeps(*run, now)) return;
      if (asking) return;  // the answer starts from the clock as it is then
      // Started again (a seek, an edit), the surface keeps its last picture until the new run's
      // first: the page's worker, once told to stand aside, is not woken for that moment.
      stopRunLocked();
      asking = true;
      request = ipc::Call{"preview_playback_plan",
                          Json{{"projectId", want.projectId},
                               {"fromSec", now + kStartLeadSec},
                               {"columns", want.columns},
                               {"rows", want.rows}},
                          {},
                          0};
    }
    // Outside the lock: a refusal may answer on this very thread.
    std::weak_ptr<Impl> weak = weak_from_this();
    options.router.dispatch(std::move(*request),
                            [weak, want = wantedOf(c), from](ipc::CommandResult result) {
                              if (auto self = weak.lock())
                                self->answered(want, from, std::move(result));
                            });
  }

  void answered(const Wanted& want, std::uint64_t forSession, ipc::CommandResult result) {
    std::lock_guard lock(mu);
    asking = false;
    if (forSession != session || !haveClock || wantedOf(latest) != want) return;
    if (const auto* error = std::get_if<ipc::CommandError>(&result)) {
      std::cerr << "reelkite: the window cannot play the monitor itself: " << error->message
                << "\n";
      failed = want;
      tellLocked(false);
      return;
    }
    const Json& plan = std::get<Json>(result);
    auto r = std::make_shared<Run>();
    r->session = session;
    r->wanted = want;
    try {
      r->fromSec = plan.at("fromSec").get<double>();
      r->endSec = plan.at("durationSec").get<double>();
      r->fps = std::max(1, plan.at("fps").get<int>());
      ProcessSpec spec;
      spec.program = options.program;
      spec.searchPath = true;
      spec.args = plan.at("args").get<std::vector<std::string>>();
      spec.cwd = plan.at("cwd").get<std::string>();
      spec.keepStdout = false;
      r->nextSec = r->fromSec;
      run = r;
      r->thread = std::thread(
          [self = shared_from_this(), r, spec = std::move(spec)] { self->play(*r, spec); });
    } catch (const std::exception& e) {
      std::cerr << "reelkite: the window cannot play the monitor itself: " << e.what() << "\n";
      failed = want;
      run.reset();
      tellLocked(false);
    }
  }

  // The run's thread: ffmpeg's pictures, each handed over in time for its moment.
  void play(Run& r, const ProcessSpec& spec) {
    const std::size_t frameBytes = std::size_t(r.wanted.columns) * std::size_t(r.wanted.rows) * 4;
    MonitorPicture picture;
    std::size_t filled = 0;
    long long index = 0;
    auto fresh = [&] {
      picture = MonitorPicture{};
      picture.pixels.resize(frameBytes / 4);
      filled = 0;
    };
    fresh();
    ProcessOutcome outcome;
    try {
      outcome = runProcess(spec, &r.abort, [&](std::string_view chunk) {
        while (!chunk.empty() && !r.abort.aborted()) {
          const std::size_t take = std::min(chunk.size(), frameBytes - filled);
          // bgr0 bytes are the surface's 0x00RRGGBB words on a little-endian machine.
          std::memcpy(reinterpret_cast<char*>(picture.pixels.data()) + filled, chunk.data(), take);
          filled += take;
          chunk.remove_prefix(take);
          if (filled < frameBytes) continue;
          handOver(r, index++, std::move(picture));
          fresh();
        }
      });
    } catch (const std::exception& e) {
      outcome.end = ProcessOutcome::End::Exited;
      outcome.exitCode = -1;
      outcome.err = e.what();
    }
    std::lock_guard lock(mu);
    r.ended = true;
    const bool failedRun = outcome.end != ProcessOutcome::End::Cancelled &&
                           !(outcome.end == ProcessOutcome::End::Exited && outcome.exitCode == 0);
    if (!failedRun || run.get() != &r) return;
    std::string why = outcome.err.substr(0, 400);
    std::cerr << "reelkite: the window's monitor playback ended: " << why << "\n";
    // What it could not compose is left to the page's worker.
    failed = r.wanted;
    tellLocked(false);
  }

  void handOver(Run& r, long long index, MonitorPicture picture) {
    const double at = r.fromSec + double(index) / r.fps;
    std::unique_lock lock(mu);
    r.nextSec = at + 1.0 / r.fps;
    for (;;) {
      if (r.abort.aborted() || run.get() != &r) return;
      const double early = at - clockNowLocked() - kComposeAheadSec;
      if (early <= 0) break;
      wake.wait_for(lock, std::chrono::duration<double>(early));
    }
    // Too late for its moment: the next one is already due. Unless nothing was shown for a while
    // (a machine too busy to compose in time): then a late picture beats a still one.
    const double now = realTimeMs();
    if (at < clockNowLocked() - 1.0 / r.fps && now - lastShownMs < kStillMs) return;
    lastShownMs = std::max(now, momentOfLocked(at));
    picture.show = true;
    picture.x = latest.x;
    picture.y = latest.y;
    picture.width = latest.width;
    picture.height = latest.height;
    picture.columns = r.wanted.columns;
    picture.rows = r.wanted.rows;
    picture.showAtMs = lastShownMs;
    r.delivered = true;
    if (options.present) options.present(r.session, std::move(picture));
    tellLocked(true);
  }

  void stop(std::uint64_t from) {
    {
      std::lock_guard lock(mu);
      if (from != session) return;
      stopRunLocked();
      haveClock = false;
      failed.reset();
      toldNative = false;
    }
    reap();
  }
};

MonitorPlayback::MonitorPlayback(Options options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

MonitorPlayback::~MonitorPlayback() {
  std::vector<std::shared_ptr<Run>> all;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopRunLocked();
    all = std::move(impl_->stopped);
  }
  for (auto& r : all)
    if (r->thread.joinable()) r->thread.join();
}

void MonitorPlayback::clock(std::uint64_t session, const MonitorClock& clock) {
  impl_->clock(session, clock);
}

void MonitorPlayback::stop(std::uint64_t session) {
  impl_->stop(session);
}

bool MonitorPlayback::live(std::uint64_t session) const {
  std::lock_guard lock(impl_->mu);
  return impl_->session == session && impl_->toldNative;
}

}  // namespace rk::host
