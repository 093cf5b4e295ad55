// The long-running work of one open project (downloads, model calls, probing, imports), so that a
// close can cancel it or wait for it. Work learns of a close through its job's abort signal.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/abort_signal.h"
#include "project/future.h"

namespace rk::project {

enum class ProjectJobPolicy {
  // Aborted at close; the close does not wait.
  CancelOnClose,
  // Not aborted; the close waits (only a short final commit already admitted).
  FinishBeforeClose,
  // Aborted after the caller stored a durable resume id; the close does not wait.
  Resumable,
};

enum class ProjectJobState { Running, Completed, Failed, Cancelled, Resumable };

struct ProjectJobSpec {
  std::string kind;
  ProjectJobPolicy policy = ProjectJobPolicy::CancelOnClose;
};

struct ProjectJobStatus {
  std::string id;
  std::string kind;
  ProjectJobPolicy policy = ProjectJobPolicy::CancelOnClose;
  ProjectJobState state = ProjectJobState::Running;
};

class ProjectJobScope : public std::enable_shared_from_this<ProjectJobScope> {
 public:
  static std::shared_ptr<ProjectJobScope> create(asio::any_io_executor ex) {
    return std::shared_ptr<ProjectJobScope>(new ProjectJobScope(std::move(ex)));
  }

  bool closing() const { return closing_; }

  // Starts work with the job's abort signal; refused at once with ProjectClosingError
  // "cannot start <kind>: the project is closing" once the scope is closing.
  template <class T>
  Future<T> run(ProjectJobSpec spec, std::function<Task<T>(AbortSignalPtr)> work) {
    const std::string id = admit(spec);
    Job& job = jobs_.at(id);
    Promise<T> promise;
    auto fn = std::make_shared<std::function<Task<T>(AbortSignalPtr)>>(std::move(work));
    auto self = shared_from_this();
    asio::co_spawn(ex_, (*fn)(job.signal),
                   [self, id, promise, fn](std::exception_ptr e, T value) mutable {
                     self->finish(id, e != nullptr);
                     if (e) {
                       promise.reject(e);
                     } else {
                       promise.resolve(std::move(value));
                     }
                   });
    return promise.future();
  }

  void cancel(const std::string& id);
  // Sets closing, aborts every running job that is not FinishBeforeClose, and settles once no
  // FinishBeforeClose job remains. Idempotent.
  Future<Unit> beginClose();
  // Settles once no FinishBeforeClose job remains.
  Future<Unit> waitForIdle();
  // Settles once no job of any policy is running: what must stop before files are swept.
  Future<Unit> waitForAllEnded();
  std::vector<ProjectJobStatus> list() const;
  // The last known status of a job that has ended, for reporting.
  std::optional<ProjectJobStatus> ended(const std::string& id) const;

 private:
  struct Job {
    ProjectJobStatus status;
    AbortSignalPtr signal;
  };
  explicit ProjectJobScope(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  std::string admit(const ProjectJobSpec& spec);
  void finish(const std::string& id, bool threw);
  bool anyFinishBeforeClose() const;
  void releaseWaiters();

  asio::any_io_executor ex_;
  bool closing_ = false;
  std::uint64_t counter_ = 0;
  std::map<std::string, Job> jobs_;
  std::map<std::string, ProjectJobStatus> ended_;
  std::vector<Promise<Unit>> idleWaiters_;
  std::vector<Promise<Unit>> allEndedWaiters_;
  std::optional<Future<Unit>> closeRun_;
};

}  // namespace rk::project
