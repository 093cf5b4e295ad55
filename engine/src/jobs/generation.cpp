#include "jobs/generation.h"

#include "jobs/follow.h"
#include "jobs/ledger.h"
#include "jobs/notes.h"
#include "jobs/pending.h"
#include "lib/errors.h"
#include "project/runtime.h"

namespace rk::jobs {

namespace {

struct InFlight {
  int count = 0;
  std::vector<project::Promise<project::Unit>> waiters;
};

InFlight& inFlight() {
  static InFlight state;
  return state;
}

void continuationEnded() {
  InFlight& f = inFlight();
  if (--f.count > 0) return;
  auto waiters = std::move(f.waiters);
  f.waiters.clear();
  for (auto& w : waiters) w.resolve(project::Unit{});
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

Task<void> failQuietly(ProjectStoreAccess store, std::string id, std::string error) {
  try {
    if (!pendingMedia().fail) co_return;
    auto task = pendingMedia().fail(store, id, error);
    co_await std::move(task);
  } catch (...) {
    // A closed project keeps the row; its record says what happened.
  }
}

// The project a job was started for lives nowhere now (deleted, or its folder given to another
// project): nothing is written or told.
struct ProjectGone {};

// Lands one output where the project lives now. A landing refused because a Save As was moving
// the project is tried again in the folder it moved to, once the move has settled; refused by any
// other close, the bytes are on disk and the row is finished at a later opening (rethrown).
Task<void> landWhereProjectLives(ProjectStoreAccess submitted, std::string id,
                                 GeneratedOutput output) {
  if (!pendingMedia().land) throw std::runtime_error("no library to land generated media in");
  auto placing = storeWhereProjectLives(std::move(submitted));
  const std::optional<ProjectStoreAccess> found = co_await std::move(placing);
  if (!found) throw ProjectGone{};
  ProjectStoreAccess store = *found;
  for (int attempt = 0;; ++attempt) {
    std::exception_ptr refused;
    try {
      // The bytes are kept for a second attempt; the last one takes them.
      Bytes bytes = attempt == 0 ? output.bytes : std::move(output.bytes);
      auto land = pendingMedia().land(store, id, std::move(bytes), output.meta);
      co_await std::move(land);
      co_return;
    } catch (const ProjectClosingError&) {
      if (attempt > 0 || !refusedForMove(store)) throw;
      refused = std::current_exception();
    }
    auto following = storeWhereProjectLives(store);
    const std::optional<ProjectStoreAccess> moved = co_await std::move(following);
    if (!moved) throw ProjectGone{};
    if (moved->projectDir() == store.projectDir()) std::rethrow_exception(refused);
    store = *moved;
  }
}

Task<void> settleRecord(ProjectStoreAccess store, std::string jobId, JobSettle outcome) {
  try {
    auto opening = openProjectJobs(store);
    auto ledger = co_await std::move(opening);
    auto settle = ledger->settle(std::move(jobId), std::move(outcome));
    co_await std::move(settle);
  } catch (...) {
    // The ledger is a record, not a gate.
  }
}

Task<void> continuation(SubmitSpec spec, std::string jobId, std::vector<std::string> ids) {
  auto slot = generationSlots().acquire();
  auto waitSlot = slot.wait();
  co_await std::move(waitSlot);

  std::vector<GeneratedOutput> outputs;
  std::optional<std::string> callError;
  try {
    auto call = spec.run();
    outputs = co_await std::move(call);
  } catch (const std::exception& e) {
    callError = e.what();
  } catch (...) {
    callError = "generation failed";
  }
  // Writing the bytes holds no slot.
  generationSlots().release();

  if (callError) {
    auto placing = storeWhereProjectLives(spec.store);
    const std::optional<ProjectStoreAccess> found = co_await std::move(placing);
    if (!found) co_return;
    const ProjectStoreAccess& store = *found;
    for (const auto& id : ids) {
      auto fail = failQuietly(store, id, *callError);
      co_await std::move(fail);
    }
    auto settle = settleRecord(store, jobId, {"failed", *callError, std::nullopt});
    co_await std::move(settle);
    notifyJobSettled(store.projectDir(), {jobId, spec.tool, spec.label, "failed", std::nullopt,
                                          std::nullopt, *callError});
    co_return;
  }

  std::vector<std::string> successes, failures;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    if (i >= outputs.size() || outputs[i].bytes.empty()) {
      failures.push_back(id + ": the model returned no output");
      auto placing = storeWhereProjectLives(spec.store);
      const std::optional<ProjectStoreAccess> store = co_await std::move(placing);
      if (!store) co_return;
      auto fail = failQuietly(*store, id, "the model returned no output");
      co_await std::move(fail);
      continue;
    }
    std::optional<std::string> landingError;
    bool gone = false;
    try {
      auto land = landWhereProjectLives(spec.store, id, std::move(outputs[i]));
      co_await std::move(land);
      successes.push_back(id);
    } catch (const ProjectGone&) {
      gone = true;
    } catch (const ProjectClosingError&) {
      // The bytes are on disk; the row is finished when the project's job state is next opened.
      successes.push_back(id);
    } catch (const std::exception& e) {
      landingError = e.what();
    }
    if (gone) co_return;
    if (landingError) {
      failures.push_back(id + ": " + *landingError);
      auto placing = storeWhereProjectLives(spec.store);
      const std::optional<ProjectStoreAccess> store = co_await std::move(placing);
      if (!store) co_return;
      auto fail = failQuietly(*store, id, *landingError);
      co_await std::move(fail);
    }
  }
  const bool done = !successes.empty();
  std::optional<std::string> error;
  if (!failures.empty()) error = joined(failures, "; ");
  auto placing = storeWhereProjectLives(spec.store);
  const std::optional<ProjectStoreAccess> found = co_await std::move(placing);
  if (!found) co_return;
  const ProjectStoreAccess& store = *found;
  auto settle =
      settleRecord(store, jobId, {done ? "done" : "failed", error, done ? successes : ids});
  co_await std::move(settle);
  SettledJob note{jobId,        spec.tool,    spec.label, done ? "done" : "failed",
                  std::nullopt, std::nullopt, error};
  if (!successes.empty()) note.mediaRefs = successes;
  notifyJobSettled(store.projectDir(), std::move(note));
}

}  // namespace

project::Future<project::Unit> GenerationSlots::acquire() {
  project::Promise<project::Unit> p;
  if (running_ < capacity_) {
    ++running_;
    p.resolve(project::Unit{});
  } else {
    waiters_.push_back(p);
  }
  return p.future();
}

void GenerationSlots::release() {
  if (!waiters_.empty()) {
    // The slot passes straight to the longest waiter.
    auto next = waiters_.front();
    waiters_.erase(waiters_.begin());
    next.resolve(project::Unit{});
    return;
  }
  if (running_ > 0) --running_;
}

GenerationSlots& generationSlots() {
  static GenerationSlots slots(MAX_CONCURRENT_GENERATIONS);
  return slots;
}

Task<SubmitResult> submitGeneration(SubmitSpec spec) {
  auto opening = openProjectJobs(spec.store);
  std::shared_ptr<JobLedger> ledger = co_await std::move(opening);

  const PendingMedia& pending = pendingMedia();
  if (!pending.newId || !pending.publish)
    throw std::runtime_error("no library to publish generated media in");
  const int count = std::max(1, spec.count);
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) ids.push_back(pending.newId());
  for (int i = 0; i < count; ++i) {
    const std::string name = spec.filename ? spec.filename(i) : ids[i];
    auto publish = pending.publish(spec.store, ids[i], name, spec.mediaKind, spec.durationS,
                                   spec.source, spec.origin);
    co_await std::move(publish);
  }
  // Recorded before the paid call goes out: a crash mid-call still leaves a trace of money spent.
  auto begin = ledger->begin({"generation", spec.tool, spec.label, ids});
  const std::string jobId = co_await std::move(begin);

  ++inFlight().count;
  asio::co_spawn(project::projectRuntime().editor, continuation(std::move(spec), jobId, ids),
                 [](std::exception_ptr) { continuationEnded(); });
  co_return SubmitResult{ids, jobId};
}

project::Future<project::Unit> whenGenerationsSettle() {
  if (inFlight().count == 0) return project::resolvedFuture(project::Unit{});
  project::Promise<project::Unit> p;
  inFlight().waiters.push_back(p);
  return p.future();
}

namespace {
PendingMedia& installedPendingMedia() {
  static PendingMedia functions;
  return functions;
}
}  // namespace

void setPendingMedia(PendingMedia functions) {
  installedPendingMedia() = std::move(functions);
}

const PendingMedia& pendingMedia() {
  return installedPendingMedia();
}

}  // namespace rk::jobs
