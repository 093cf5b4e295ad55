/*
 * Runs exports one after another and settles each through a single path. submit reserves the
 * destination, appends the job and calls pump, which starts the front job when nothing is
 * encoding; runJob encodes, moves the staged file into place, frees the destination, records the
 * outcome, tells the listeners and pumps again. cancel and interruptAll fire the job's signal and
 * send a job not yet started through the same runJob, which then skips the encode. The queue's
 * fields are changed without a lock, so calls and coroutines must stay on the one editor thread.
 */
#include "tools/export/queue.h"

#include "jobs/follow.h"
#include "jobs/ledger.h"
#include "jobs/notes.h"
#include "project/runtime.h"
#include "tools/export/destination.h"

namespace rk::exporting {

namespace {

using project::onFiles;

std::string label(const std::string& filename) {
  return "the export " + filename;
}

}  // namespace

std::string savedDetail(const std::string& filename, const std::vector<std::string>& warnings) {
  std::string out = "saved as " + filename;
  if (warnings.empty()) return out;
  out += " (" + std::to_string(warnings.size()) +
         (warnings.size() == 1 ? " warning: " : " warnings: ");
  for (std::size_t i = 0; i < warnings.size(); ++i) out += (i ? "; " : "") + warnings[i];
  return out + ")";
}

ExportQueue& exportQueue() {
  static ExportQueue queue;
  return queue;
}

bool ExportQueue::isDestinationReserved(const std::string& path) const {
  return reserved_.count(normalizedDestKey(path)) > 0;
}

// The check and the reservation come before the first co_await, so a second submit for the same
// destination is refused even while this one's ledger record is being written.
Task<ExportSubmission> ExportQueue::submit(ExportSpec spec) {
  const std::string key = normalizedDestKey(spec.destPath);
  if (reserved_.count(key)) throw DestinationBusy(spec.filename);
  reserved_.insert(key);
  // The empty id marks the job as not yet recorded: pump waits at it and list leaves it out.
  auto job = std::make_shared<Job>(Job{std::move(spec), "", key, makeAbortSignal(), false});
  jobs_.push_back(job);
  ++inFlight_;
  // The set already holds this job's own key, so it is taken off: with two exports unsettled
  // before it, the size is 3 and the position 2.
  const int position = std::max(0, static_cast<int>(reserved_.size()) - 1);
  try {
    auto opening = jobs::openProjectJobs(job->spec.store);
    auto ledger = co_await std::move(opening);
    auto begin = ledger->begin({"export", "export", label(job->spec.filename), std::nullopt});
    job->jobId = co_await std::move(begin);
  } catch (...) {
    // Without a ledger record the job cannot be tracked; nothing was started.
    job->jobId = jobs::newJobId();
  }
  // Needed even when an earlier pump ran during the wait, since that one stopped at a front job
  // without an id.
  pump();
  co_return ExportSubmission{job->jobId, position};
}

std::vector<QueuedExport> ExportQueue::list() const {
  std::vector<QueuedExport> out;
  bool first = true;
  for (const auto& job : jobs_) {
    if (job->jobId.empty()) continue;
    const bool running = first && !job->signal->aborted();
    out.push_back({job->jobId, job->spec.filename, running ? "running" : "queued"});
    first = false;
  }
  return out;
}

bool ExportQueue::cancel(const std::string& jobId) {
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    auto job = *it;
    if (job->jobId != jobId) continue;
    job->signal->abort(EXPORT_CANCELLED);
    if (!job->started) {
      // A queued job settles at once without ever starting ffmpeg.
      jobs_.erase(it);
      job->started = true;
      asio::co_spawn(project::projectRuntime().editor, runJob(job), asio::detached);
    }
    return true;
  }
  return false;
}

// Looks at the front job only, which keeps submission order. The job stays at the front while it
// encodes and leaves through release.
void ExportQueue::pump() {
  if (closing_ || encoding_ || jobs_.empty()) return;
  auto job = jobs_.front();
  if (job->jobId.empty()) return;  // its ledger record is still being written
  encoding_ = true;
  job->started = true;
  asio::co_spawn(project::projectRuntime().editor, runJob(job), asio::detached);
}

Task<void> ExportQueue::runJob(std::shared_ptr<Job> job) {
  ExportSpec& spec = job->spec;
  const bool staged = spec.stagePath != spec.destPath;
  std::optional<std::string> error;
  EncodeOutcome outcome;
  const auto stopReason = [&job] {
    return std::string(job->interrupted ? EXPORT_INTERRUPTED : EXPORT_CANCELLED);
  };
  if (job->signal->aborted()) {
    error = stopReason();
  } else {
    try {
      auto run = spec.run(job->signal, job->jobId);
      outcome = co_await std::move(run);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "render failed";
    }
    // Also applies when the encode returned normally: a cancel that arrived before this point
    // keeps the staged file from being moved. One that arrives during the rename no longer changes
    // the outcome.
    if (job->signal->aborted()) error = stopReason();  // a killed ffmpeg's own error hides
    if (!error && staged) {
      try {
        auto move = onFiles([store = spec.store, from = spec.stagePath, to = spec.destPath] {
          store.rename(from, to);
        });
        co_await std::move(move);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
  }
  // Covers a failed rename as well as a failed or stopped encode. When nothing is staged, the path
  // is the destination itself and is left alone here.
  if (error && staged) {
    auto drop = onFiles([store = spec.store, path = spec.stagePath] {
      try {
        if (store.exists(path)) store.remove(path);
      } catch (...) {
      }
    });
    co_await std::move(drop);
  }
  // Must be read before release takes the job off the list. A job cancelled while queued is
  // already gone from it, so encoding_ keeps its value for the export that is running.
  const bool wasRunning = !jobs_.empty() && jobs_.front() == job;
  release(job);
  if (wasRunning) encoding_ = false;

  // The record and the note go where the project lives now: a Save As during the encode moved
  // them with it, and the folder it left keeps its copy as it was.
  // A project deleted meanwhile (its folder perhaps given to another project) gets neither.
  auto placing = jobs::storeWhereProjectLives(spec.store);
  const std::optional<ProjectStoreAccess> lives = co_await std::move(placing);
  const ProjectStoreAccess& store = lives ? *lives : spec.store;
  // A cancelled job has the status "failed" with the cancelled flag set; one stopped by the
  // program's close is "failed" without the flag.
  ExportSettlement s{job->jobId,
                     store.projectDir(),
                     spec.filename,
                     error ? "" : spec.destPath,
                     error ? "failed" : "done",
                     error && *error == EXPORT_CANCELLED,
                     error,
                     outcome.warnings};
  if (lives) {
    try {
      auto opening = jobs::openProjectJobs(store);
      auto ledger = co_await std::move(opening);
      // Only the ledger gets the word "interrupted"; the settlement and the note keep "failed".
      const std::string recorded = job->interrupted ? "interrupted" : s.status;
      auto settle = ledger->settle(job->jobId, {recorded, error, std::nullopt});
      co_await std::move(settle);
    } catch (...) {
      // The ledger is a record, not a gate.
    }
  }
  jobs::SettledJob note{job->jobId,   "export", label(spec.filename), s.status, std::nullopt,
                        std::nullopt, error};
  if (!error) note.detail = savedDetail(spec.filename, outcome.warnings);
  if (lives) jobs::notifyJobSettled(store.projectDir(), std::move(note));
  // An exception from one listener is dropped so that the others, the count and the next pump
  // still get their turn.
  for (const auto& listener : listeners_) {
    try {
      listener(s);
    } catch (...) {
    }
  }
  // Counted down after the record, the note and the listeners, so whoever waits on whenSettled
  // finds them done.
  --inFlight_;
  settleWaiters();
  pump();
}

Task<void> ExportQueue::interruptAll() {
  closing_ = true;
  // A copy, because the loop erases queued jobs from jobs_.
  const auto jobs = jobs_;
  for (const auto& job : jobs) {
    // Set before the signal fires, so that runJob reports the close as the reason and not a
    // cancel.
    job->interrupted = true;
    if (job->signal->aborted()) continue;
    job->signal->abort(EXPORT_INTERRUPTED);
    if (!job->started) {
      std::erase(jobs_, job);
      job->started = true;
      asio::co_spawn(project::projectRuntime().editor, runJob(job), asio::detached);
    }
  }
  auto settled = whenSettled();
  auto waiting = settled.wait();
  co_await std::move(waiting);
}

void ExportQueue::release(const std::shared_ptr<Job>& job) {
  // Compares pointers below and accepts a job that is no longer listed, as after a cancel in the
  // queue.
  reserved_.erase(job->key);
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    if (*it == job) {
      jobs_.erase(it);
      break;
    }
  }
}

void ExportQueue::settleWaiters() {
  if (inFlight_ > 0) return;
  // Moved out first, so a wait registered while the promises resolve goes into a fresh list and
  // not the one being walked.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) w.resolve(project::Unit{});
}

project::Future<project::Unit> ExportQueue::whenSettled() {
  if (inFlight_ == 0) return project::resolvedFuture(project::Unit{});
  project::Promise<project::Unit> p;
  waiters_.push_back(p);
  return p.future();
}

void ExportQueue::onSettled(std::function<void(const ExportSettlement&)> listener) {
  listeners_.push_back(std::move(listener));
}

}  // namespace rk::exporting
