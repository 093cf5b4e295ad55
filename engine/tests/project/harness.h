// Drives the editor's io_context from the test's own thread with a fake clock: settle() runs
// every ready handler, advance() moves the clock timer by timer, settling after each.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "project/clock.h"
#include "project/future.h"
#include "project/runtime.h"

namespace rk::project::testing {

class Harness {
 public:
  explicit Harness(WorkerPool* pool = nullptr) : guard_(ctx_.get_executor()), pool_(pool) {
    ProjectRuntime rt;
    rt.editor = ctx_.get_executor();
    rt.files = FileWorker(pool);
    rt.clock = &clock;
    rt.report = [this](const std::string& scope, const std::string& message) {
      reports.push_back(scope + ": " + message);
    };
    installProjectRuntime(std::move(rt));
  }

  asio::any_io_executor executor() { return ctx_.get_executor(); }

  // Runs handlers until none is ready (and, with a pool, no worker result is on its way).
  void settle() {
    int idle = 0;
    while (idle < (pool_ ? 200 : 1)) {
      if (ctx_.poll() > 0) {
        idle = 0;
      } else {
        ++idle;
        if (pool_) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  }

  void advance(std::int64_t ms) {
    const auto target = clock.nowMs() + ms;
    settle();
    while (auto due = clock.nextDue()) {
      if (*due > target) break;
      clock.fireNext();
      settle();
    }
    clock.setNow(target);
    settle();
  }

  template <class T>
  Future<T> start(Task<T> task) {
    return spawnFuture(executor(), std::move(task));
  }
  Future<Unit> start(Task<void> task) { return spawnFuture(executor(), std::move(task)); }

  // Settles and answers the value (fails the test when the Future is still pending).
  template <class T>
  T get(const Future<T>& f) {
    settle();
    EXPECT_TRUE(f.ready()) << "still pending";
    if (!f.ready()) throw std::runtime_error("still pending");
    return f.get();
  }

  // The message of the Future's failure, "" when it did not fail.
  template <class T>
  std::string errorOf(const Future<T>& f) {
    settle();
    if (!f.failed()) return "";
    try {
      f.get();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  FakeClock clock;
  std::vector<std::string> reports;

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  WorkerPool* pool_;
};

// A change that holds the lease until the test lets it go.
struct Hold {
  Promise<Unit> release;
  Task<Unit> wait() const {
    co_await release.future().wait();
    co_return Unit{};
  }
};

template <class Fn>
std::string thrownBy(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace rk::project::testing
