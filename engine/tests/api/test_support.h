// Helpers for tests of the cloud client: drive a coroutine on an editor thread that the test's own
// thread runs, and a retry clock that records its waits instead of waiting.
#pragma once
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "api/errors.h"
#include "api/retry.h"
#include "lib/runtime.h"

namespace rk::test {

// Runs the task on the editor's context from this thread until it ends; returns its value or
// rethrows its error.
template <class T>
T runOnEditor(EditorThread& editor, Task<T> task) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(editor.context(), std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
    done = true;
  });
  while (!done) editor.context().run_one();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void runOnEditor(EditorThread& editor, Task<> task) {
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(editor.context(), std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  while (!done) editor.context().run_one();
  if (error) std::rethrow_exception(error);
}

class FakeClock : public api::RetryClock {
 public:
  std::vector<long long> waitsMs;
  std::function<void()> onSleep;  // runs inside each wait (e.g. a user pressing Stop)
  std::chrono::system_clock::time_point fixedNow =
      std::chrono::system_clock::from_time_t(1'700'000'000);

  Task<> sleep(std::chrono::milliseconds duration, AbortSignal* signal) override {
    waitsMs.push_back(duration.count());
    if (onSleep) onSleep();
    if (signal && signal->aborted()) throw api::RequestAbortedError();
    co_return;
  }
  std::chrono::system_clock::time_point now() override { return fixedNow; }
};

}  // namespace rk::test
