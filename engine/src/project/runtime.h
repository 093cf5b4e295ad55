// What the project layer runs on: the editor's executor, where file work goes, the clock, and the
// error-reporting hook. The engine installs one at start; tests install their own (a fake clock,
// file work run inline) before they touch any project code.
#pragma once
#include <functional>
#include <string>
#include <type_traits>

#include "lib/runtime.h"
#include "project/clock.h"

namespace rk::project {

// Runs blocking file work on the worker pool and resumes on the caller's executor. Without a
// pool the work runs inline on the caller's thread; tests over an in-memory file access use that
// to keep every step deterministic.
class FileWorker {
 public:
  explicit FileWorker(WorkerPool* pool = nullptr) : pool_(pool) {}

  template <class Fn>
  auto run(Fn fn) -> Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    if (pool_) {
      // Built in its own statement: GCC 12 can destroy temporaries of a co_await expression
      // twice.
      auto task = pool_->offload(std::move(fn));
      if constexpr (std::is_void_v<R>) {
        co_await std::move(task);
        co_return;
      } else {
        co_return co_await std::move(task);
      }
    }
    if constexpr (std::is_void_v<R>) {
      fn();
      co_return;
    } else {
      co_return fn();
    }
  }

 private:
  WorkerPool* pool_;
};

struct ProjectRuntime {
  asio::any_io_executor editor;
  FileWorker files;
  Clock* clock = nullptr;
  // Error reporting: a failure that never stops the caller, under its scope ("project.close").
  std::function<void(const std::string& scope, const std::string& message)> report;
};

void installProjectRuntime(ProjectRuntime runtime);
ProjectRuntime& projectRuntime();
// Reports through the installed hook; silent without one.
void reportError(const std::string& scope, const std::string& message);

// Blocking file work of a project, run where the installed runtime puts it.
template <class Fn>
auto onFiles(Fn fn) {
  return projectRuntime().files.run(std::move(fn));
}

}  // namespace rk::project
