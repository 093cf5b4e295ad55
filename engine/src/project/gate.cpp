/*
 * Serialises changes to one project: submissions are checked, queued, then started one at a time
 * by pump(), each on a fresh strand. When a change ends, its release callback moves the revision
 * if the change was marked committed, then pumps again. An empty queue settles whoever waits for
 * idle or for the close. No mutex guards the fields, so calls must stay on the editor thread.
 */
#include "project/gate.h"

namespace rk::project {

void MutationContext::assertCanCommit() const {
  gate_->assertCanCommit(request_, baseRevision);
}

std::shared_ptr<MutationGate> MutationGate::create(asio::any_io_executor ex, ProjectId projectId,
                                                   SessionId sessionId, OriginTest originTest) {
  return std::shared_ptr<MutationGate>(new MutationGate(
      std::move(ex), asProjectId(projectId), asSessionId(sessionId), std::move(originTest)));
}

MutationGate::MutationGate(asio::any_io_executor ex, ProjectId projectId, SessionId sessionId,
                           OriginTest originTest)
    : ex_(std::move(ex)),
      projectId_(std::move(projectId)),
      sessionId_(std::move(sessionId)),
      originTest_(std::move(originTest)) {}

bool MutationGate::originCurrent(const std::optional<MutationOrigin>& origin) const {
  return !origin || !originTest_ || originTest_(*origin);
}

void MutationGate::checkSubmission(const MutationRequest& r) const {
  if (closing_) {
    throw ProjectClosingError("cannot " + r.operation + ": project " + projectId_ + " is closing");
  }
  if (r.documentSessionId != sessionId_) {
    throw MutationConflictError("stale document session for " + r.operation);
  }
  if (r.signal && r.signal->aborted()) {
    throw MutationAbortedError(r.operation + " aborted before admission");
  }
  if (!originCurrent(r.origin)) {
    throw MutationConflictError("superseded chat branch/execution for " + r.operation);
  }
  // Refuses only a caller running on the holder's own strand; other submitters queue behind the
  // lease as usual.
  if (running_ && holder_ && holder_->running_in_this_thread()) {
    throw LeaseReentryError("cannot " + r.operation +
                            ": this task already holds the lease of project " + projectId_ +
                            "; run its steps inside the change it holds");
  }
}

// Does not look at closing_, so a change that already holds the lease can still commit while a
// close waits for it.
void MutationGate::assertCanCommit(const MutationRequest& r, std::uint64_t baseRevision) const {
  if (r.signal && r.signal->aborted()) {
    throw MutationAbortedError(r.operation + " aborted while queued");
  }
  if (r.documentSessionId != sessionId_) {
    throw MutationConflictError("stale document session for " + r.operation);
  }
  // The revision moves only at release, so this catches a context used after its own lease: with
  // base 4 and one commit, the gate stands at 5 and the check throws.
  if (revision_ != baseRevision) {
    throw MutationConflictError("revision changed under " + r.operation);
  }
  if (!originCurrent(r.origin)) {
    throw MutationConflictError("superseded chat branch/execution for " + r.operation);
  }
}

void MutationGate::pump() {
  if (running_) return;
  if (queue_.empty()) {
    releaseIdle();
    return;
  }
  Entry entry = std::move(queue_.front());
  queue_.pop_front();
  running_ = true;
  auto strand = asio::make_strand(ex_);
  holder_ = strand;

  MutationContext ctx;
  ctx.projectId = projectId_;
  ctx.sessionId = sessionId_;
  ctx.baseRevision = revision_;
  ctx.gate_ = shared_from_this();
  ctx.request_ = entry.request;
  // Taken before ctx is moved away. The flag is shared through the pointer, so the release
  // callback sees a markCommitted() made on the change's context.
  auto committed = ctx.committed_;
  auto self = shared_from_this();
  entry.start(strand, std::move(ctx), [self, committed] {
    if (*committed) ++self->revision_;
    self->running_ = false;
    self->holder_.reset();
    self->pump();
  });
}

void MutationGate::releaseIdle() {
  if (running_ || !queue_.empty()) return;
  // Callbacks from onSettled() run inline in resolve() and may call waitForIdle() again, so the
  // loop works on a list that cannot grow under it.
  auto waiters = std::move(idleWaiters_);
  idleWaiters_.clear();
  for (auto& w : waiters) w.resolve(Unit{});
  if (closePromise_) closePromise_->resolve(Unit{});
}

Future<Unit> MutationGate::beginClose() {
  if (closePromise_) return closePromise_->future();
  closing_ = true;
  closePromise_.emplace();
  // closing_ and closePromise_ are set by now: a callback run by reject() that submits again is
  // refused, and one that closes again gets the same Future.
  auto queued = std::move(queue_);
  queue_.clear();
  for (auto& entry : queued) {
    entry.reject(std::make_exception_ptr(ProjectClosingError("the project is closing")));
  }
  // Settles the close now if no change is running; otherwise the holder's release reaches it
  // through pump().
  releaseIdle();
  return closePromise_->future();
}

Future<Unit> MutationGate::waitForIdle() {
  if (!busy()) return resolvedFuture(Unit{});
  idleWaiters_.emplace_back();
  return idleWaiters_.back().future();
}

bool isMutationRejected(const std::exception& error) {
  return gateFailureKind(error).has_value();
}

bool isMutationRejected(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isMutationRejected(e);
  } catch (...) {
    return false;
  }
}

}  // namespace rk::project
