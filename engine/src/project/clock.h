// Time for the project layer: the wall clock and one-shot timers, behind an interface so that
// tests drive every timer (autosave retries, write recovery, lock heartbeats, close deadlines)
// with a fake clock instead of waiting.
#pragma once
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "lib/runtime.h"
#include "project/future.h"

namespace rk::project {

class Clock {
 public:
  using TimerId = std::uint64_t;
  virtual ~Clock() = default;

  // Milliseconds since 1970.
  virtual std::int64_t nowMs() const = 0;
  // Runs fn on the editor thread once ms have passed; cancel() before that drops it.
  virtual TimerId callAfter(std::int64_t ms, std::function<void()> fn) = 0;
  virtual void cancel(TimerId id) = 0;

  // A Future that settles after ms.
  Future<Unit> after(std::int64_t ms) {
    Promise<Unit> p;
    callAfter(ms, [p]() mutable { p.resolve(Unit{}); });
    return p.future();
  }
  Task<void> sleep(std::int64_t ms) { co_await after(ms).wait(); }
};

// The real clock: system time and steady timers on the editor's executor.
class AsioClock : public Clock {
 public:
  explicit AsioClock(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  ~AsioClock() override {
    for (auto& [id, timer] : timers_) timer->cancel();
  }
  std::int64_t nowMs() const override;
  TimerId callAfter(std::int64_t ms, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  asio::any_io_executor ex_;
  TimerId next_ = 1;
  std::map<TimerId, std::shared_ptr<asio::steady_timer>> timers_;
};

// A clock that moves only when told. fireNext() runs the earliest due timer on the calling
// thread, which in tests is the thread driving the editor's io_context.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::int64_t startMs = 1'700'000'000'000) : now_(startMs) {}
  std::int64_t nowMs() const override { return now_; }
  TimerId callAfter(std::int64_t ms, std::function<void()> fn) override {
    const TimerId id = next_++;
    timers_.emplace(Key{now_ + (ms < 0 ? 0 : ms), id}, std::move(fn));
    return id;
  }
  void cancel(TimerId id) override {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->first.id == id) {
        timers_.erase(it);
        return;
      }
    }
  }

  void setNow(std::int64_t ms) { now_ = ms; }
  std::optional<std::int64_t> nextDue() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.due;
  }
  std::size_t pending() const { return timers_.size(); }
  // Moves the time to the earliest timer and runs it; false when none is waiting.
  bool fireNext() {
    if (timers_.empty()) return false;
    auto it = timers_.begin();
    now_ = std::max(now_, it->first.due);
    auto fn = std::move(it->second);
    timers_.erase(it);
    fn();
    return true;
  }

 private:
  struct Key {
    std::int64_t due;
    TimerId id;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : id < o.id; }
  };
  std::int64_t now_;
  TimerId next_ = 1;
  std::map<Key, std::function<void()>> timers_;
};

}  // namespace rk::project
