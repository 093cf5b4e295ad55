// Drives project-layer coroutines from the test's own thread: file work runs inline, the clock
// is fake, and run() polls the loop until the task settles.
#pragma once
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "project/clock.h"
#include "project/future.h"
#include "project/runtime.h"

namespace rk::testing {

class RunLoop {
 public:
  RunLoop() : guard_(ctx_.get_executor()) {
    project::ProjectRuntime rt;
    rt.editor = ctx_.get_executor();
    rt.files = project::FileWorker(nullptr);
    rt.clock = &clock;
    project::installProjectRuntime(std::move(rt));
  }

  template <class T>
  T run(Task<T> task) {
    auto f = project::spawnFuture(ctx_.get_executor(), std::move(task));
    while (!f.ready()) {
      if (ctx_.poll() == 0 && !f.ready()) throw std::runtime_error("task never settled");
    }
    return f.get();
  }
  void run(Task<void> task) {
    auto f = project::spawnFuture(ctx_.get_executor(), std::move(task));
    while (!f.ready()) {
      if (ctx_.poll() == 0 && !f.ready()) throw std::runtime_error("task never settled");
    }
    f.get();
  }
  // The message the task failed with, "" when it succeeded.
  template <class T>
  std::string error(Task<T> task) {
    try {
      run(std::move(task));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  project::FakeClock clock{1'735'646'400'000};  // 2024-12-31T12:00:00.000Z

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

}  // namespace rk::testing
