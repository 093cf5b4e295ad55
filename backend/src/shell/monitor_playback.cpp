#include "shell/monitor_playback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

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
// A late picture is dropped unless none was shown for this long.
constexpr double kStillMs = 150;
// A run further behind the clock than this, or ahead of it by more than this, starts again.
constexpr double kBehindSec = 1.0;
constexpr double kBackSec = 0.5;
// Pictures handed over are remembered this many back, to tell which one is on the surface.
constexpr std::size_t kHandedKept = 32;
// Pixel buffers kept for the copies of the pictures handed over ahead (about a compose-ahead's).
constexpr std::size_t kSpareKept = 12;
// What a still costs until one is measured: a new run's first picture (its start, and the decoding
// of every layer from its key frame), and each picture an open run composes on its way forward.
// Each measure moves the figure this share of the way.
constexpr double kStartMsAtFirst = 400;
constexpr double kStepMsAtFirst = 40;
constexpr double kCostShare = 1.0 / 3;
// A second run is started beside the one in hand during a movement only while starts take less
// than this: slower ones mean a machine with no core to spare, where it would slow the first.
constexpr double kBesideStartMs = 800;
// Pictures composed lately are kept to be shown again, a step back or a jump to a moment just
// played needing no run at all: at most this many, in at most this many bytes.
constexpr std::size_t kRecentKept = 90;
constexpr std::size_t kRecentBytes = std::size_t(128) << 20;
// Behind a paused picture whose moments before it are not kept, a run composes the moments before
// it, so that a step back finds its picture: as many as a start costs in steps, within these
// bounds.
constexpr long long kBehindLeast = 4;
constexpr long long kBehindMost = 20;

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

// The same project at the same pixel size: only the time or the plan differs.
bool sameView(const Wanted& a, const Wanted& b) {
  return a.projectId == b.projectId && a.columns == b.columns && a.rows == b.rows;
}

// The engine's plan of the run that composes `want` from `fromSec` on.
ipc::Call planRequest(const Wanted& want, double fromSec) {
  return ipc::Call{"preview_playback_plan",
                   Json{{"projectId", want.projectId},
                        {"fromSec", fromSec},
                        {"columns", want.columns},
                        {"rows", want.rows}},
                   {},
                   0};
}

// A plan to ask the engine for, what it is for, and whether it is a still's.
struct Ask {
  ipc::Call call;
  Wanted want;
  bool still = false;
  double sec = 0;  // the moment asked for
  // Asked only to look among the pictures kept: the run in hand goes first when none is there.
  bool peek = false;
  // A run composing the moments behind the paused picture, up to this frame (none: not one).
  std::optional<long long> behindTo;
};

// What a plan composes, as the engine names it (the timeline's graph and files, wherever the run
// starts); empty when unnamed.
std::string signatureOf(const Json& plan) {
  const auto it = plan.find("signature");
  return it != plan.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The frame a plan starting at `sec` starts on: the one at or before it.
long long frameAt(double sec, int fps) {
  return static_cast<long long>(std::floor(sec * fps + 1e-6));
}

double mix(double figure, double measured) {
  return figure + (measured - figure) * kCostShare;
}

// ffmpeg's pictures, read from its standard output whole.
std::optional<std::string> readPictures(
    const ProcessSpec& spec, std::size_t words, AbortSignal& abort,
    const std::function<void(std::vector<std::uint32_t>)>& picture) {
  const std::size_t bytes = words * 4;
  std::vector<std::uint32_t> pixels(words);
  std::size_t filled = 0;
  const ProcessOutcome outcome = runProcess(spec, &abort, [&](std::string_view chunk) {
    while (!chunk.empty() && !abort.aborted()) {
      const std::size_t take = std::min(chunk.size(), bytes - filled);
      // bgr0 bytes are the surface's 0x00RRGGBB words on a little-endian machine.
      std::memcpy(reinterpret_cast<char*>(pixels.data()) + filled, chunk.data(), take);
      filled += take;
      chunk.remove_prefix(take);
      if (filled < bytes) continue;
      picture(std::exchange(pixels, std::vector<std::uint32_t>(words)));
      filled = 0;
    }
  });
  if (outcome.end == ProcessOutcome::End::Cancelled ||
      (outcome.end == ProcessOutcome::End::Exited && outcome.exitCode == 0))
    return std::nullopt;
  std::string why = outcome.err.substr(0, 400);
  if (why.empty()) why = "exit status " + std::to_string(outcome.exitCode);
  return why;
}

MonitorPlayback::Composition composeWithProcess(const ProcessSpec& spec, std::size_t words) {
  return [spec, words](AbortSignal& abort,
                       const std::function<void(std::vector<std::uint32_t>)>& picture) {
    return readPictures(spec, words, abort, picture);
  };
}

}  // namespace

// A run of ffmpeg composing pictures from `fromSec`: played (each picture handed over for its
// moment) or a still's (the picture asked of it is shown, then it waits, open, for one further on).
struct Run {
  std::uint64_t session = 0;
  bool still = false;
  Wanted wanted;  // what it composes for (a still's: the latest picture asked of it)
  double fromSec = 0;
  double endSec = 0;
  int fps = 30;
  std::string signature;  // what its plan composes (signatureOf)
  double startedMs = 0;
  AbortSignal abort;
  std::thread thread;
  // Guarded by the playback's mutex.
  long long next = 0;  // the index of the next picture it hands over
  bool delivered = false;
  bool ended = false;
  // A still's: the index of the picture to show, while one is asked of it; when it was asked and
  // where the run stood then; the moment as the page asked for it; whether that still was a step
  // of a movement (not an edit's, at the same moment).
  std::optional<long long> want;
  double wantedMs = 0;
  long long wantedFrom = 0;
  double askedSec = 0;
  bool moved = false;
  // A run composing the moments behind the paused picture: its pictures are kept, none shown
  // unless asked of it, and it ends after the one at this index.
  std::optional<long long> behindLast;
  // A playing run whose first moment is on the surface already (a picture kept from before).
  bool firstShown = false;

  double secOf(long long index) const { return fromSec + double(index) / fps; }
  // The index of the last picture the run composes (the timeline's end).
  long long lastIndex() const {
    return static_cast<long long>(std::ceil((endSec - fromSec) * fps - 1e-6)) - 1;
  }
};

struct MonitorPlayback::Impl : std::enable_shared_from_this<MonitorPlayback::Impl> {
  explicit Impl(Options o) : options(std::move(o)) {
    if (!options.compose) options.compose = composeWithProcess;
    if (!options.now) options.now = realTimeMs;
  }

  Options options;
  mutable std::mutex mu;
  std::condition_variable wake;
  std::uint64_t session = 0;
  // The page plays, and `latest` is its clock.
  bool haveClock = false;
  MonitorClock latest;
  // The steady line: the page's clock reads originSec at originMs.
  double originMs = 0, originSec = 0;
  // The run composing, or the last still's run held open after its picture.
  std::shared_ptr<Run> run;
  // During a movement, the latest still's run started beside the one in hand (`run`) once that
  // one is half way: their pictures come between each other's.
  std::shared_ptr<Run> beside;
  // The run composing the moments behind the paused picture (Run::behindLast).
  std::shared_ptr<Run> behind;
  // A plan asked of the engine and not yet answered, and whether it is the plan of a run behind
  // the paused picture.
  bool asking = false;
  bool askingBehind = false;
  // The latest clock whose plan was asked only to look among the pictures kept.
  std::optional<Wanted> peekedFor;
  // Pictures composed lately, oldest first: what composed each (the plan's signature, the view)
  // and its frame.
  struct Recent {
    std::string signature;
    std::string projectId;
    int columns = 0, rows = 0;
    int fps = 30;
    long long frame = 0;
    std::vector<std::uint32_t> pixels;
  };
  std::deque<Recent> recent;
  std::size_t recentBytes = 0;
  // The page is paused and wants the picture at `latest`'s time (a still), not a playing run.
  bool stillWanted = false;
  // The latest still was a step of a movement: the still in hand, or the plan asked for it, is
  // finished first.
  bool keepInHand = false;
  // The still last asked for: it is shown once its run's picture is, or left to the page.
  std::optional<Wanted> stillAskedFor;
  // The still on the surface, while one is: what it was asked for and what its plan composed.
  struct ShownStill {
    Wanted want;
    double sec = 0;
    std::string signature;
    int fps = 30;
  };
  std::optional<ShownStill> shownStill;
  // Whether the latest still, and the one whose plan is being asked for, moved the playhead.
  bool latestMoved = false;
  bool askedMoved = false;
  // The page paused at this generation: its clocks and stills up to it that come later are late.
  std::optional<std::uint32_t> pausedGeneration;
  // What a new still run's first picture and each picture read on from an open run take (ms).
  double startMs = kStartMsAtFirst;
  double stepMs = kStepMsAtFirst;
  // The playback is being destroyed: no run starts any more.
  bool closing = false;
  // What the window could not compose: the page draws it.
  std::optional<Wanted> failed;
  // The last word the page was told ("wait", "native" or "page" and the generation), and whether
  // the playing pictures are the window's (from the first "wait" until "page" or the stop).
  std::string told;
  bool windowRoad = false;
  // The page's clock read this at its last step (or a run's first picture was shown for it).
  double stepSec = 0;
  // When the last picture handed over is shown, and the moment, time and generation of the last
  // few.
  double lastShownMs = 0;
  struct Handed {
    double atMs = 0;
    double sec = 0;
    std::uint32_t generation = 0;
  };
  std::deque<Handed> handed;
  // Copies of the playing pictures handed over whose moment has not come, and of the last one
  // whose moment has. The surface paints a picture at its moment on a thread of its own, while
  // what a stop drops reaches it later, by way of the window's main loop: a busy page delays it,
  // and one more of those handed over ahead can be painted meanwhile. A stop therefore puts the
  // picture it leaves on the surface again, after the drop.
  std::deque<MonitorPicture> ahead;
  // Pixel buffers of copies no longer needed, for the next ones (no new pages at every picture).
  std::vector<std::vector<std::uint32_t>> spare;
  std::vector<std::shared_ptr<Run>> stopped;

  State stateLocked() const {
    if (pausedGeneration) return State::Pausing;
    if (haveClock) {
      if (run && !run->still && run->delivered) return State::Playing;
      return asking || run ? State::Starting : State::Idle;
    }
    if (stillWanted && ((asking && !askingBehind) || (run && run->want) || beside))
      return keepInHand ? State::Scrubbing : State::StillComposing;
    return State::Idle;
  }

  // The page's clock now, on the steady line, never further than a run-on past its last step.
  double clockNowLocked() const {
    return std::min(originSec + (options.now() - originMs) / 1000.0, stepSec + kRunOnSec);
  }

  // When the clock reads `sec`, in milliseconds on `now`.
  double momentOfLocked(double sec) const { return originMs + (sec - originSec) * 1000.0; }

  // A clock of another generation (a seek, play pressed, an edit) starts the line at its time.
  void followLocked(const MonitorClock& c) {
    const double onLine = originSec + (c.atMs - originMs) / 1000.0;
    if (!haveClock || c.generation != latest.generation || onLine < c.timeSec ||
        onLine > c.timeSec + kResyncSec) {
      originMs = c.atMs;
      originSec = c.timeSec;
    }
    latest = c;
    stepSec = c.timeSec;
    haveClock = true;
  }

  // A clock or still of the generation the page paused at, or an older one, reaching the window
  // after the pause: the page has moved on from it.
  bool lateLocked(const MonitorClock& c) const {
    return pausedGeneration && c.generation <= *pausedGeneration;
  }

  // Tells the page who draws its playing pictures for `generation`: "wait" (the window is starting
  // a run: the page holds its clock), "native" (the run's first picture is up) or "page".
  void tellLocked(const char* word, std::uint32_t generation) {
    std::string text = std::string(word) + " " + std::to_string(generation);
    if (told == text) return;
    told = std::move(text);
    windowRoad = std::strcmp(word, "page") != 0;
    if (!windowRoad) shownStill.reset();  // the page's own pictures may come
    if (options.tell) options.tell(session, told);
  }

  // The picture of the window's on the surface at `nowMs`, when one is there.
  std::optional<Handed> shownLocked(double nowMs) const {
    if (!windowRoad) return std::nullopt;
    for (auto it = handed.rbegin(); it != handed.rend(); ++it)
      if (it->atMs <= nowMs + 1) return *it;
    return std::nullopt;
  }

  void rememberHandedLocked(double atMs, double sec, std::uint32_t generation) {
    handed.push_back({atMs, sec, generation});
    if (handed.size() > kHandedKept) handed.pop_front();
  }

  // Keeps a copy of the picture `r` composed for the moment `sec`, the oldest kept making room.
  void keepRecentLocked(const Run& r, double sec, const std::vector<std::uint32_t>& pixels) {
    const std::size_t bytes = pixels.size() * sizeof(std::uint32_t);
    const long long frame = std::llround(sec * r.fps);
    if (r.signature.empty() || bytes == 0 || bytes * 2 > kRecentBytes ||
        findRecentLocked(r.signature, r.wanted, r.fps, frame))
      return;
    std::vector<std::uint32_t> buffer;
    while (!recent.empty() &&
           (recent.size() >= kRecentKept || recentBytes + bytes > kRecentBytes)) {
      recentBytes -= recent.front().pixels.size() * sizeof(std::uint32_t);
      buffer = std::move(recent.front().pixels);
      recent.pop_front();
    }
    buffer.assign(pixels.begin(), pixels.end());
    recentBytes += bytes;
    recent.push_back({r.signature, r.wanted.projectId, r.wanted.columns, r.wanted.rows, r.fps,
                      frame, std::move(buffer)});
  }

  // The picture kept of `frame` that the plan named `signature` composed at the view's size.
  const Recent* findRecentLocked(const std::string& signature, const Wanted& view, int fps,
                                 long long frame) const {
    for (auto it = recent.rbegin(); it != recent.rend(); ++it)
      if (it->frame == frame && it->fps == fps && it->columns == view.columns &&
          it->rows == view.rows && it->signature == signature)
        return &*it;
    return nullptr;
  }

  // Whether a picture of the view at `sec` is kept from some plan: whether asking for the plan
  // there may find it kept.
  bool mayBeKeptLocked(const Wanted& view, double sec) const {
    return std::any_of(recent.begin(), recent.end(), [&](const Recent& e) {
      return e.projectId == view.projectId && e.columns == view.columns && e.rows == view.rows &&
             e.frame == frameAt(sec, e.fps);
    });
  }

  // The one rule of a movement, paused or playing, forward or back, by drag, ruler or keys: while
  // the playhead moves faster than pictures are composed, the picture in hand (a still composing,
  // a playing run's first) is finished and shown before the latest replaces it, so that the
  // pictures follow the movement and the last is the playhead's. A moment whose picture was
  // composed lately (played, passed on the way to a still, or composed behind a paused one) needs
  // no run: it is shown at once, and what was in hand, of a moment the movement has left, is given
  // up, so that nothing against the movement shows after it. Answers whether `plan`'s picture for
  // `want` at `sec` was kept and shown so.
  bool showKeptLocked(const Wanted& want, double sec, const Json* plan, bool still) {
    if (!plan) return false;
    const std::string signature = signatureOf(*plan);
    const int fps = std::max(1, plan->value("fps", 30));
    const Recent* kept =
        signature.empty() ? nullptr : findRecentLocked(signature, want, fps, frameAt(sec, fps));
    if (!kept) return false;
    MonitorPicture picture;
    picture.pixels = kept->pixels;
    picture.timeSec = double(kept->frame) / fps;
    if (still) {
      endRunLocked(beside);
      if (run && run->still && run->want) {
        if (run->delivered)
          run->want.reset();  // held open where it stands
        else
          endRunLocked(run);
        wake.notify_all();
      }
    } else {
      stopRunLocked();
    }
    const double now = options.now();
    lastShownMs = std::max(now, lastShownMs);
    placeLocked(picture, want);
    picture.showAtMs = lastShownMs;
    rememberHandedLocked(lastShownMs, picture.timeSec, want.generation);
    if (still) {
      shownStill = ShownStill{want, sec, signature, fps};
    } else {
      keepAheadLocked(picture, now);
      shownStill.reset();
      windowRoad = true;
    }
    if (options.present) options.present(session, std::move(picture));
    if (still) tellLocked("still", want.generation);
    return true;
  }

  // Ends `r`'s process; its thread is joined once it has ended.
  void endRunLocked(std::shared_ptr<Run>& r) {
    if (!r) return;
    r->abort.abort("stopped");
    stopped.push_back(std::move(r));
    r.reset();
    wake.notify_all();
  }

  // Stops the runs; what they handed over for a moment after now is not shown.
  void stopRunLocked(std::optional<double> at = std::nullopt) {
    endRunLocked(behind);
    endRunLocked(beside);
    if (!run) return;
    endRunLocked(run);
    const double now = at.value_or(options.now());
    while (!handed.empty() && handed.back().atMs > now + 1) handed.pop_back();
    for (auto& p : ahead)
      if (spare.size() < kSpareKept) spare.push_back(std::move(p.pixels));
    ahead.clear();
    lastShownMs = std::min(lastShownMs, now);
    if (options.dropWaiting) options.dropWaiting(session, now);
  }

  // Stops the run and leaves the picture on the surface at `now` there (presented again after the
  // drop, on the same road, should a later one have been handed over); answers which it is.
  std::optional<Handed> stopLeavingPictureLocked(double now) {
    const auto shown = shownLocked(now);
    auto again = shown ? overtakenLocked(now) : std::nullopt;
    stopRunLocked(now);
    if (again && std::fabs(again->timeSec - shown->sec) < 1e-9 && options.present) {
      again->showAtMs = now;
      options.present(session, std::move(*again));
    }
    return shown;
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

  // Whether the playing run can go on showing the clock's moments.
  bool keeps(const Run& r, double now) const {
    // A run not yet started is kept however far the clock ran meanwhile (a busy machine, where the
    // page's hold ran out): started again, it would take as long again; once it shows its first
    // picture it catches up, dropping those the clock has passed.
    if (!r.delivered) return now >= r.fromSec - kBackSec;
    const double nextSec = r.secOf(r.next);
    if (r.ended) return now >= r.endSec - 1.0 / r.fps && now < r.endSec + kBehindSec;
    return now >= nextSec - kComposeAheadSec - kBackSec && now <= nextSec + kBehindSec;
  }

  void clock(std::uint64_t from, const MonitorClock& c) {
    reap();
    std::optional<Ask> request;
    {
      std::lock_guard lock(mu);
      takeSessionLocked(from);
      if (lateLocked(c)) return;
      pausedGeneration.reset();
      stillWanted = false;
      endRunLocked(behind);
      followLocked(c);
      wake.notify_all();
      request = startLocked();
    }
    if (request) ask(std::move(*request));
  }

  // The paused page's picture at the clock's time, from the same graph as the playing ones: the
  // look does not change at play and pause, and one picture comes far sooner than the page's
  // decoders give it under a software GL.
  //
  // A scrub or quick frame steps ask for stills faster than one is composed: the next comes
  // while the one before is still in hand. Each giving up the one before would show nothing until
  // the movement stops (however far or near each step goes, however slowly a busy page sends them,
  // and though the page sends its plan again meanwhile), so a still in hand that is itself a step
  // of a movement is finished and shown, then the latest asked for is composed: the pictures follow
  // the movement, and the last one is the playhead's. A still asked at another moment while the one
  // in hand is an edit's (the same moment in a new plan) gives that one up: it is composed at once.
  void still(std::uint64_t from, const MonitorClock& c) {
    reap();
    std::optional<Ask> request;
    {
      std::lock_guard lock(mu);
      takeSessionLocked(from);
      if (lateLocked(c)) return;
      pausedGeneration.reset();
      const bool moved = stillWanted && sameView(wantedOf(latest), wantedOf(c)) &&
                         std::fabs(c.timeSec - latest.timeSec) > 1e-6;
      const bool inHand = run && run->still && run->want;
      // Another project ends the movement: a picture of the project left behind is not shown
      // after the switch.
      const bool stepInHand =
          (inHand ? run->moved : asking && askedMoved) && latest.projectId == c.projectId;
      // The same moment in a new plan of the page (an edit, or a change the window's graph may
      // not see, such as a proxy made): the still in hand goes on while the new plan is asked
      // for, and is kept when that plan composes the same picture.
      if (run && !run->still)
        stopRunLocked();
      else if (inHand && !stepInHand && !sameMomentLocked(*run, c))
        giveUpInHandLocked();
      latestMoved = moved;
      haveClock = false;
      latest = c;
      stillWanted = true;
      keepInHand = stepInHand;
      request = nextStillLocked();
    }
    if (request) ask(std::move(*request));
  }

  // The still in hand is not wanted any more: an open run that showed a picture stays open where
  // it stands; one still starting is stopped.
  void giveUpInHandLocked() {
    if (run->delivered) {
      run->want.reset();
      wake.notify_all();
    } else {
      stopRunLocked();
    }
  }

  // The plan of the latest still, when it is neither composing, asked for nor waiting behind the
  // still in hand (during a movement, behind the one in hand until that one is half way).
  // Its plan is asked for meanwhile all the same when a picture of its moment may be kept, which
  // then shows at once (showKeptLocked).
  std::optional<Ask> nextStillLocked() {
    if (!stillWanted || asking || closing) return std::nullopt;
    const Wanted want = wantedOf(latest);
    if (stillAskedFor == want) return std::nullopt;
    const bool waits = beside || (run && run->still && run->want &&
                                  !sameMomentLocked(*run, latest) && !besideDueLocked());
    if (waits && (peekedFor == want || !mayBeKeptLocked(want, latest.timeSec))) return std::nullopt;
    asking = true;
    askedMoved = latestMoved;
    stillAskedFor = want;
    peekedFor = want;
    return Ask{planRequest(want, latest.timeSec), want, true, latest.timeSec, waits};
  }

  // Once the latest still is on the surface and nothing else composes, a run composing the
  // moments behind it when fewer than half a run's worth of them are kept: a step back (a key, a
  // scrub turning back) then finds its picture kept, or composing close by, rather than starting a
  // run of its own from the sources' key frames.
  std::optional<Ask> behindAskLocked() {
    if (!stillWanted || asking || closing || behind || beside || (run && run->want) ||
        !shownStill || shownStill->want != wantedOf(latest) || shownStill->signature.empty())
      return std::nullopt;
    const Wanted want = wantedOf(latest);
    const int fps = shownStill->fps;
    const long long shown = frameAt(shownStill->sec, fps);
    const long long frames = behindFramesLocked(want);
    long long kept = shown;  // every frame from here to the shown one is kept
    while (kept > 0 && shown - kept < frames &&
           findRecentLocked(shownStill->signature, want, fps, kept - 1))
      --kept;
    if (kept == 0 || frames <= 0 || shown - kept >= frames / 2) return std::nullopt;
    const double from = double(std::max(0LL, kept - frames)) / fps;
    asking = askingBehind = true;
    return Ask{planRequest(want, from), want, true, from, false, kept - 1};
  }

  // How many moments a run behind the paused picture composes: about as many as cost one start,
  // and no more than a third of the pictures kept at this size.
  long long behindFramesLocked(const Wanted& view) const {
    const std::size_t bytes = std::size_t(view.columns) * std::size_t(view.rows) * 4;
    const auto room = static_cast<long long>(
        std::min(kRecentKept, kRecentBytes / std::max<std::size_t>(bytes, 1)) / 3);
    const long long steps = std::llround(startMs / std::max(1.0, stepMs));
    return std::min(room, std::clamp(steps, kBehindLeast, kBehindMost));
  }

  // Whether the latest still of a movement starts beside the one in hand: that one has been
  // composing for half a start (as starts are measured), so that the pictures come about half a
  // start apart however far each step of the movement goes.
  bool besideDueLocked() const {
    return keepInHand && run && run->want && startMs < kBesideStartMs &&
           options.now() - run->wantedMs >= startMs / 2;
  }

  // The plan to ask for when the clock needs a new run; nothing when the run keeps it, one is
  // being asked for, or the window cannot compose what the page shows.
  std::optional<Ask> startLocked() {
    if (!haveClock || closing) return std::nullopt;
    const Wanted want = wantedOf(latest);
    if (failed && *failed == want) return std::nullopt;
    const double now = clockNowLocked();
    if (run && !run->still && run->wanted == want && keeps(*run, now)) return std::nullopt;
    // The playhead moves on faster than runs start (a drag, a run of steps, back or forward): the
    // run in hand shows its first picture before the latest clock's replaces it (handOver), or
    // nothing would be shown until the movement stops; the latest's plan is asked for meanwhile
    // when a picture of its moment may be kept, which then shows at once (showKeptLocked).
    if (supersededInHandLocked()) {
      // (At the playhead the page holds for it.)
      const double at = latest.timeSec;
      if (asking || peekedFor == want || !mayBeKeptLocked(want, at)) return std::nullopt;
      asking = true;
      peekedFor = want;
      tellLocked("wait", want.generation);
      return Ask{planRequest(want, at), want, false, at, true};
    }
    if (asking) return std::nullopt;  // asked again, for the clock then, once this one answers
    // Started again (a seek, an edit), the surface keeps the picture it shows now until the new
    // run's first (none of those handed over ahead follows it), and the page holds its clock and
    // its sound until then.
    stopLeavingPictureLocked(options.now());
    asking = true;
    tellLocked("wait", want.generation);
    askedMoved = false;
    return Ask{planRequest(want, now), want, false, now};
  }

  // The playing run in hand is starting for a clock the page has moved on from, in the same view
  // (another project or size ends it at once).
  // (One whose first moment is on the surface already has nothing to show.)
  bool supersededInHandLocked() const {
    return run && !run->still && !run->delivered && !run->firstShown && haveClock &&
           run->wanted != wantedOf(latest) && sameView(run->wanted, wantedOf(latest));
  }

  // Outside the lock: a refusal may answer on this very thread.
  void ask(Ask request) {
    std::uint64_t forSession = 0;
    {
      std::lock_guard lock(mu);
      forSession = session;
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    ipc::Call call = std::move(request.call);
    options.router.dispatch(std::move(call), [weak, request = std::move(request),
                                              forSession](ipc::CommandResult result) {
      if (auto self = weak.lock()) self->answered(request, forSession, std::move(result));
    });
  }

  // Whether the still run `r` composes the moment `c` asks for, in the same view, for another plan.
  bool sameMomentLocked(const Run& r, const MonitorClock& c) const {
    const Wanted want = wantedOf(c);
    return r.still && sameView(r.wanted, want) && r.wanted != want &&
           std::fabs(r.askedSec - c.timeSec) < 1e-9;
  }

  // A still's plan that composes the very picture of the still in hand, or of the one on the
  // surface (same moment, view and signature): that one answers for it.
  bool reuseLocked(const Wanted& want, double sec, const std::string& signature) {
    if (signature.empty()) return false;
    const bool composing = run && run->still && run->want;
    for (Run* r : {composing ? run.get() : nullptr, beside.get()})
      if (r && sameView(r->wanted, want) && std::fabs(r->askedSec - sec) < 1e-9 &&
          r->signature == signature) {
        r->wanted = want;
        return true;
      }
    if (!composing && shownStill && sameView(shownStill->want, want) &&
        std::fabs(shownStill->sec - sec) < 1e-9 && shownStill->signature == signature) {
      shownStill->want = want;
      tellLocked("still", want.generation);
      return true;
    }
    return false;
  }

  // The still run held open reads on to the moment `sec` when it composes the same graph, stands
  // at or before it, and reading the pictures between costs less than starting a run there.
  bool readOnLocked(const Wanted& want, double sec, const std::string& signature) {
    if (!run || !run->still || run->want || run->ended || signature.empty() ||
        run->signature != signature || !sameView(run->wanted, want))
      return false;
    const long long index = std::llround((sec - run->fromSec) * run->fps);
    if (index < run->next || index > run->lastIndex()) return false;
    if (double(index - run->next) * stepMs > startMs) return false;
    aimLocked(*run, index, want, sec, options.now());
    return true;
  }

  // Sets the run in hand to compose its picture `index`, the moment `sec` of `want`, asked at
  // `nowMs`.
  void aimLocked(Run& r, long long index, const Wanted& want, double sec, double nowMs) {
    r.want = index;
    r.wantedMs = nowMs;
    r.wantedFrom = r.next;
    r.wanted = want;
    r.askedSec = sec;
    r.moved = askedMoved;
    wake.notify_all();
  }

  // The run behind the paused picture composes the moment `sec` on its way, soon enough: what it
  // has left of its start and the pictures before it cost less than a new run's start. It is the
  // run in hand from then on (the one held open ahead ends).
  bool readBehindLocked(const Wanted& want, double sec, const std::string& signature) {
    if (!behind || beside || (run && run->want) || signature.empty() ||
        behind->signature != signature || !sameView(behind->wanted, want))
      return false;
    const long long index = std::llround((sec - behind->fromSec) * behind->fps);
    if (index < behind->next || index > *behind->behindLast) return false;
    const double now = options.now();
    const double starting =
        behind->delivered ? 0 : std::max(0.0, startMs - (now - behind->startedMs));
    if (starting + double(index - behind->next) * stepMs > startMs) return false;
    endRunLocked(run);
    run = std::move(behind);
    run->behindLast.reset();
    aimLocked(*run, index, want, sec, now);
    return true;
  }

  void answered(const Ask& asked, std::uint64_t forSession, ipc::CommandResult result) {
    const Wanted& want = asked.want;
    const bool forStill = asked.still;
    const double sec = asked.sec;
    std::optional<Ask> again;
    {
      std::lock_guard lock(mu);
      asking = askingBehind = false;
      if (forSession != session) return;
      // What the page shows changed meanwhile: a plan for that, from its clock now; during a
      // scrub the still asked for is composed first all the same.
      if (stillWanted && asked.behindTo) {
        startBehindLocked(asked, std::move(result));
        again = nextStillLocked();
      } else if (stillWanted) {
        if (forStill &&
            (wantedOf(latest) == want || (keepInHand && sameView(wantedOf(latest), want))))
          composeStillLocked(want, sec, std::move(result), asked.peek);
        again = nextStillLocked();
        if (!again) again = behindAskLocked();
      } else if (!haveClock) {
        return;
      } else if (forStill || !sameView(wantedOf(latest), want)) {
        again = startLocked();
      } else if (showKeptLocked(want, sec, std::get_if<Json>(&result), false)) {
        // Its picture was kept: the latest's run starts from there, or the one of a clock that
        // moved on meanwhile is asked for.
        if (want == wantedOf(latest)) {
          startRunLocked(want, std::move(result), false, 0, run);
          if (run) run->firstShown = true;
        } else {
          again = startLocked();
        }
      } else if (asked.peek) {
        // Not kept: the run in hand shows its first picture first, then the latest starts; once
        // it has ended meanwhile, the latest starts now.
        if (!supersededInHandLocked()) again = startLocked();
      } else {
        // A clock that moved on meanwhile (a movement faster than plans come) starts its run
        // once this one has shown its first picture.
        startRunLocked(want, std::move(result), false, 0, run);
      }
    }
    if (again) ask(std::move(*again));
  }

  // The plan of a run behind the paused picture: started while that picture is still the latest
  // one asked for and nothing else composes, with the composition of the picture it is behind.
  void startBehindLocked(const Ask& asked, ipc::CommandResult result) {
    const Json* plan = std::get_if<Json>(&result);
    if (!plan || behind || beside || (run && run->want) || !shownStill ||
        wantedOf(latest) != asked.want || shownStill->want != asked.want ||
        signatureOf(*plan) != shownStill->signature)
      return;
    startRunLocked(asked.want, std::move(result), true, asked.sec, behind);
    if (!behind) return;
    behind->want.reset();
    const long long last = *asked.behindTo - std::llround(behind->fromSec * behind->fps);
    if (last < 0)
      endRunLocked(behind);
    else
      behind->behindLast = last;
    wake.notify_all();
  }

  // A still's plan: the picture in hand or on the surface answers for it, the run held open reads
  // on to it, or a new run starts there (and is held open after it).
  void composeStillLocked(const Wanted& want, double sec, ipc::CommandResult result, bool peek) {
    const Json* plan = std::get_if<Json>(&result);
    const std::string signature = plan ? signatureOf(*plan) : std::string();
    if (reuseLocked(want, sec, signature) || showKeptLocked(want, sec, plan, true) ||
        readOnLocked(want, sec, signature) || readBehindLocked(want, sec, signature))
      return;
    // Asked for only to look among the pictures kept: the one in hand goes first, and this one's
    // plan is asked for again after it.
    if (peek && (beside || (run && run->still && run->want))) {
      stillAskedFor.reset();
      return;
    }
    if (besideDueLocked()) {
      endRunLocked(behind);
      startRunLocked(want, std::move(result), true, sec, beside);
      return;
    }
    stopRunLocked();
    startRunLocked(want, std::move(result), true, sec, run);
  }

  // Starts the run of `result` as `slot` (the run, or the one beside it).
  void startRunLocked(const Wanted& want, ipc::CommandResult result, bool still, double sec,
                      std::shared_ptr<Run>& slot) {
    if (closing) return;
    if (const auto* error = std::get_if<ipc::CommandError>(&result)) {
      std::cerr << "reelkite: the window cannot play the monitor itself: " << error->message
                << "\n";
      failed = want;
      tellLocked("page", want.generation);
      return;
    }
    const Json& plan = std::get<Json>(result);
    auto r = std::make_shared<Run>();
    r->session = session;
    r->wanted = want;
    r->still = still;
    try {
      r->fromSec = plan.at("fromSec").get<double>();
      r->endSec = plan.at("durationSec").get<double>();
      r->fps = std::max(1, plan.at("fps").get<int>());
      r->signature = signatureOf(plan);
      ProcessSpec spec;
      spec.program = options.program;
      spec.searchPath = true;
      spec.args = plan.at("args").get<std::vector<std::string>>();
      spec.cwd = plan.at("cwd").get<std::string>();
      spec.keepStdout = false;
      Composition composition =
          options.compose(spec, std::size_t(want.columns) * std::size_t(want.rows));
      r->startedMs = options.now();
      if (still) {
        // The plan starts on the frame of the moment asked for: its first picture is the still.
        r->want = 0;
        r->wantedMs = r->startedMs;
        r->askedSec = sec;
        r->moved = askedMoved;
      }
      slot = r;
      r->thread = std::thread(
          [self = shared_from_this(), r, c = std::move(composition)] { self->play(*r, c); });
    } catch (const std::exception& e) {
      std::cerr << "reelkite: the window cannot play the monitor itself: " << e.what() << "\n";
      failed = want;
      slot.reset();
      tellLocked("page", want.generation);
    }
  }

  // The run's thread: its pictures, each handed over in time for its moment or shown as a still.
  void play(Run& r, const Composition& composition) {
    std::optional<std::string> failure;
    try {
      failure = composition(r.abort, [&](std::vector<std::uint32_t> pixels) {
        MonitorPicture picture;
        picture.pixels = std::move(pixels);
        if (r.still)
          stillPicture(r, std::move(picture));
        else
          handOver(r, std::move(picture));
      });
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (auto next = runEnded(r, failure)) ask(std::move(*next));
  }

  // The run ended (or was stopped); answers the next still to ask for once a still's run ended
  // without the picture asked of it.
  std::optional<Ask> runEnded(Run& r, const std::optional<std::string>& failure) {
    std::lock_guard lock(mu);
    r.ended = true;
    // A run behind the paused picture that ends composes nothing more: the pictures it kept stay.
    if (behind.get() == &r) {
      endRunLocked(behind);
      return std::nullopt;
    }
    if (run.get() != &r && beside.get() != &r) return std::nullopt;
    if (failure) std::cerr << "reelkite: the window's monitor playback ended: " << *failure << "\n";
    if (r.still) {
      const bool owed = r.want.has_value();
      // The run beside goes on as the one in hand.
      if (beside.get() == &r) {
        endRunLocked(beside);
      } else {
        endRunLocked(run);
        run = std::move(beside);
      }
      // Ended without its picture: the page draws the latest still itself when this was it;
      // otherwise the latest one is composed now.
      if (owed && r.wanted == wantedOf(latest)) {
        failed = r.wanted;
        tellLocked("page", r.wanted.generation);
      }
      return nextStillLocked();
    }
    // A run the page's clock moved on from ended before its first picture: the latest starts.
    if (!r.delivered && haveClock && r.wanted != wantedOf(latest)) {
      endRunLocked(run);
      return startLocked();
    }
    if (!failure) return std::nullopt;
    // What it could not compose is left to the page's worker.
    failed = r.wanted;
    tellLocked("page", r.wanted.generation);
    return std::nullopt;
  }

  // A still run's picture: shown at once when it is the one asked of the run, passed over on the
  // way to it; until one is asked the run waits with it, open.
  void stillPicture(Run& r, MonitorPicture picture) {
    std::optional<Ask> next;
    {
      std::unique_lock lock(mu);
      const auto mine = [&] { return run.get() == &r || beside.get() == &r || behind.get() == &r; };
      wake.wait(lock, [&] {
        return r.abort.aborted() || !mine() || r.want.has_value() || r.behindLast.has_value();
      });
      if (r.abort.aborted() || !mine()) return;
      const long long index = r.next++;
      const double now = options.now();
      keepRecentLocked(r, r.secOf(index), picture.pixels);
      if (!r.want) {
        // Behind the paused picture: kept only, and the run ends after the last one it was for.
        // (What it costs is not measured: nothing waits for it, and it may share the machine.)
        r.delivered = true;
        if (index >= *r.behindLast) endRunLocked(behind);
        return;
      }
      if (index < *r.want) return;
      if (!r.delivered)
        startMs = mix(startMs, now - r.startedMs);
      else if (index > r.wantedFrom)
        stepMs = mix(stepMs, (now - r.wantedMs) / double(index - r.wantedFrom));
      r.want.reset();
      r.delivered = true;
      lastShownMs = std::max(now, lastShownMs);
      placeLocked(picture, r.wanted);
      picture.showAtMs = lastShownMs;
      picture.timeSec = r.secOf(index);
      rememberHandedLocked(lastShownMs, picture.timeSec, r.wanted.generation);
      shownStill = ShownStill{r.wanted, r.askedSec, r.signature, r.fps};
      if (options.present) options.present(r.session, std::move(picture));
      tellLocked("still", r.wanted.generation);
      // Of the two runs of a movement the one beside is the later: shown first, it ends the one in
      // hand (an earlier moment is not shown after a later one); else it is the one in hand now.
      if (beside) {
        endRunLocked(run);
        run = std::move(beside);
      }
      next = nextStillLocked();
      if (!next) next = behindAskLocked();
    }
    if (next) ask(std::move(*next));
  }

  void placeLocked(MonitorPicture& picture, const Wanted& want) const {
    picture.show = true;
    picture.x = latest.x;
    picture.y = latest.y;
    picture.width = latest.width;
    picture.height = latest.height;
    picture.columns = want.columns;
    picture.rows = want.rows;
  }

  // Keeps a copy of a playing picture handed over, and of those before it only the last whose
  // moment has come by `nowMs`.
  void keepAheadLocked(const MonitorPicture& picture, double nowMs) {
    while (ahead.size() >= 2 && ahead[1].showAtMs <= nowMs + 1) {
      if (spare.size() < kSpareKept) spare.push_back(std::move(ahead.front().pixels));
      ahead.pop_front();
    }
    MonitorPicture copy;
    if (!spare.empty()) {
      copy.pixels = std::move(spare.back());
      spare.pop_back();
    }
    copy.pixels.assign(picture.pixels.begin(), picture.pixels.end());
    copy.show = picture.show;
    copy.x = picture.x;
    copy.y = picture.y;
    copy.width = picture.width;
    copy.height = picture.height;
    copy.columns = picture.columns;
    copy.rows = picture.rows;
    copy.showAtMs = picture.showAtMs;
    copy.timeSec = picture.timeSec;
    ahead.push_back(std::move(copy));
  }

  // The copy of the picture on the surface at `nowMs` among those kept, once later ones had been
  // handed over (without them, nothing can have replaced it).
  std::optional<MonitorPicture> overtakenLocked(double nowMs) {
    std::optional<MonitorPicture> found;
    bool later = false;
    for (auto& p : ahead) {
      if (p.showAtMs <= nowMs + 1)
        found = std::move(p);
      else
        later = true;
    }
    ahead.clear();
    spare.clear();
    if (!later) return std::nullopt;
    return found;
  }

  void handOver(Run& r, MonitorPicture picture) {
    std::optional<Ask> next;
    {
      std::unique_lock lock(mu);
      if (!r.delivered && haveClock && r.wanted != wantedOf(latest)) {
        next = showSupersededLocked(r, std::move(picture));
      } else {
        handOverLocked(r, std::move(picture), lock);
        return;
      }
    }
    if (next) ask(std::move(*next));
  }

  // The first picture of a run the page's clock moved on from while it started: shown at once
  // (the page holds its clock for the latest), then the latest clock's run starts.
  std::optional<Ask> showSupersededLocked(Run& r, MonitorPicture picture) {
    if (r.abort.aborted() || run.get() != &r) return std::nullopt;
    const long long index = r.next++;
    const double now = options.now();
    keepRecentLocked(r, r.secOf(index), picture.pixels);
    lastShownMs = std::max(now, lastShownMs);
    placeLocked(picture, r.wanted);
    picture.showAtMs = lastShownMs;
    picture.timeSec = r.secOf(index);
    rememberHandedLocked(lastShownMs, picture.timeSec, r.wanted.generation);
    keepAheadLocked(picture, now);
    shownStill.reset();
    r.delivered = true;
    if (options.present) options.present(r.session, std::move(picture));
    windowRoad = true;
    // The page has held its clock at the latest jump since it made it.
    originMs = now;
    originSec = stepSec = latest.timeSec;
    return startLocked();
  }

  void handOverLocked(Run& r, MonitorPicture picture, std::unique_lock<std::mutex>& lock) {
    const long long index = r.next++;
    const double at = r.secOf(index);
    double now = options.now();
    if (!r.abort.aborted() && run.get() == &r) keepRecentLocked(r, at, picture.pixels);
    if (!r.delivered) {
      // The run's first picture is shown at once, and the clock goes on from it: the page held
      // its clock and its sound for it and starts them again when told.
      if (r.abort.aborted() || run.get() != &r) return;
      originMs = now;
      originSec = at;
      stepSec = at;
    }
    for (;;) {
      if (r.abort.aborted() || run.get() != &r) return;
      const double early = at - clockNowLocked() - kComposeAheadSec;
      if (early <= 0) break;
      wake.wait_for(lock, std::chrono::duration<double>(early));
    }
    // Too late for its moment: the next one is already due. Unless nothing was shown for a while
    // (a machine too busy to compose in time): then a late picture beats a still one.
    now = options.now();
    if (r.delivered && at < clockNowLocked() - 1.0 / r.fps && now - lastShownMs < kStillMs) return;
    // Never before the last one handed over: the line moved forward meanwhile (the page's clock
    // ran ahead of the run's first picture), and pictures keep their order.
    lastShownMs = std::max({now, momentOfLocked(at), lastShownMs});
    placeLocked(picture, r.wanted);
    picture.showAtMs = lastShownMs;
    picture.timeSec = at;
    rememberHandedLocked(lastShownMs, at, r.wanted.generation);
    keepAheadLocked(picture, now);
    shownStill.reset();
    const bool first = !r.delivered;
    r.delivered = true;
    if (options.present) options.present(r.session, std::move(picture));
    if (first) tellLocked("native", r.wanted.generation);
  }

  // The page paused: the run stops, and the page is told the time of the picture left on the
  // surface and the generation it was composed for ("paused" alone when none of the window's is
  // there). The page lands its playhead on it unless it moved since that generation (a seek while
  // a run started): then it keeps its own.
  void pause(std::uint64_t from, std::optional<std::uint32_t> generation) {
    {
      std::lock_guard lock(mu);
      if (from != session) return;
      const auto shown = stopLeavingPictureLocked(options.now());
      const std::uint32_t at = std::max(generation.value_or(latest.generation), latest.generation);
      endLocked();
      pausedGeneration = at;
      std::ostringstream text;
      text << "paused";
      if (shown)
        text << " " << std::fixed << std::setprecision(6) << shown->sec << " " << shown->generation;
      if (options.tell) options.tell(session, text.str());
    }
    reap();
  }

  // Another page's clock or still: what was kept for the page before ends with its run.
  void takeSessionLocked(std::uint64_t from) {
    if (from == session) return;
    stopRunLocked();
    endLocked();
    forgetRecentLocked();
    session = from;
  }

  void endLocked() {
    haveClock = false;
    stillWanted = false;
    keepInHand = false;
    latestMoved = askedMoved = false;
    stillAskedFor.reset();
    peekedFor.reset();
    pausedGeneration.reset();
    failed.reset();
    told.clear();
    windowRoad = false;
    handed.clear();
    shownStill.reset();
    ahead.clear();
    spare.clear();
  }

  void stop(std::uint64_t from) {
    {
      std::lock_guard lock(mu);
      if (from != session) return;
      stopRunLocked();
      endLocked();
      forgetRecentLocked();
    }
    reap();
  }

  void forgetRecentLocked() {
    recent.clear();
    recentBytes = 0;
  }
};

MonitorPlayback::MonitorPlayback(Options options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

MonitorPlayback::~MonitorPlayback() {
  std::vector<std::shared_ptr<Run>> all;
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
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

void MonitorPlayback::still(std::uint64_t session, const MonitorClock& clock) {
  impl_->still(session, clock);
}

void MonitorPlayback::pause(std::uint64_t session, std::optional<std::uint32_t> generation) {
  impl_->pause(session, generation);
}

bool MonitorPlayback::live(std::uint64_t session) const {
  std::lock_guard lock(impl_->mu);
  return impl_->session == session && impl_->windowRoad;
}

MonitorPlayback::State MonitorPlayback::state() const {
  std::lock_guard lock(impl_->mu);
  return impl_->stateLocked();
}

void MonitorPlayback::timeMoved() {
  std::lock_guard lock(impl_->mu);
  impl_->wake.notify_all();
}

}  // namespace rk::host
