/*
 * Tracks a project's running jobs from admit() to finish(), which files the final status under
 * ended_ and wakes the waiters whose condition now holds. Cancelling and closing only raise abort
 * signals; a job leaves jobs_ when its coroutine ends. Two waiter lists separate jobs a close must
 * wait for from jobs of any policy.
 */
#include "project/jobs.h"

#include "lib/errors.h"

namespace rk::project {

std::string ProjectJobScope::admit(const ProjectJobSpec& spec) {
  if (closing_) {
    throw ProjectClosingError("cannot start " + spec.kind + ": the project is closing");
  }
  const std::string id = "job-" + std::to_string(++counter_);
  Job job;
  job.status = {id, spec.kind, spec.policy, ProjectJobState::Running};
  job.signal = makeAbortSignal();
  jobs_.emplace(id, std::move(job));
  return id;
}

// The abort signal outranks the way the work ended: a CancelOnClose job that returns normally
// after an abort is still filed as Cancelled, not Completed.
void ProjectJobScope::finish(const std::string& id, bool threw) {
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  auto status = it->second.status;
  if (it->second.signal->aborted()) {
    status.state = status.policy == ProjectJobPolicy::Resumable ? ProjectJobState::Resumable
                                                                : ProjectJobState::Cancelled;
  } else {
    status.state = threw ? ProjectJobState::Failed : ProjectJobState::Completed;
  }
  ended_[id] = status;
  // Must come before releaseWaiters(), which would otherwise still count this job as running.
  jobs_.erase(it);
  releaseWaiters();
}

bool ProjectJobScope::anyFinishBeforeClose() const {
  for (const auto& [id, job] : jobs_) {
    if (job.status.policy == ProjectJobPolicy::FinishBeforeClose) return true;
  }
  return false;
}

void ProjectJobScope::releaseWaiters() {
  if (!anyFinishBeforeClose()) {
    auto waiters = std::move(idleWaiters_);
    idleWaiters_.clear();
    for (auto& w : waiters) w.resolve(Unit{});
  }
  if (jobs_.empty()) {
    auto waiters = std::move(allEndedWaiters_);
    allEndedWaiters_.clear();
    for (auto& w : waiters) w.resolve(Unit{});
  }
}

// An unknown or already ended id is ignored.
void ProjectJobScope::cancel(const std::string& id) {
  auto it = jobs_.find(id);
  if (it != jobs_.end()) it->second.signal->abort("cancelled");
}

Future<Unit> ProjectJobScope::beginClose() {
  if (closeRun_) return *closeRun_;
  // Set before any abort, so a callback that tries to start a new job is refused by admit().
  closing_ = true;
  // Copy the signals first: an abort callback may end a job and change the map.
  std::vector<AbortSignalPtr> toAbort;
  for (auto& [id, job] : jobs_) {
    if (job.status.policy != ProjectJobPolicy::FinishBeforeClose) toAbort.push_back(job.signal);
  }
  for (auto& signal : toAbort) signal->abort("the project is closing");
  closeRun_ = waitForIdle();
  return *closeRun_;
}

Future<Unit> ProjectJobScope::waitForIdle() {
  if (!anyFinishBeforeClose()) return resolvedFuture(Unit{});
  idleWaiters_.emplace_back();
  return idleWaiters_.back().future();
}

Future<Unit> ProjectJobScope::waitForAllEnded() {
  if (jobs_.empty()) return resolvedFuture(Unit{});
  allEndedWaiters_.emplace_back();
  return allEndedWaiters_.back().future();
}

// Running jobs only, in the text order of their ids: job-10 comes before job-2.
std::vector<ProjectJobStatus> ProjectJobScope::list() const {
  std::vector<ProjectJobStatus> out;
  for (const auto& [id, job] : jobs_) out.push_back(job.status);
  return out;
}

std::optional<ProjectJobStatus> ProjectJobScope::ended(const std::string& id) const {
  auto it = ended_.find(id);
  if (it == ended_.end()) return std::nullopt;
  return it->second;
}

}  // namespace rk::project
