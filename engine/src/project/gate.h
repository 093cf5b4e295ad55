// The mutation gate of one open document: a first-come, first-served lease that admits one change
// of the project at a time, refuses new changes once the project begins closing, refuses changes
// from a superseded chat execution or a stopped turn, and counts committed changes in a revision.
//
// Submitting is a plain call: the checks run and the change joins the queue before run() returns;
// the caller awaits the Future it gets back. Each admitted change runs on its own strand of the
// editor's executor, which is how the gate recognises a change that asks for the lease it already
// holds (it would wait for itself for ever) and refuses it at once.
#pragma once
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/abort_signal.h"
#include "project/future.h"
#include "project/types.h"

namespace rk::project {

struct MutationRequest {
  // A stable name of the change, used in messages ("timeline.commit", a tool label).
  std::string operation;
  // The session the caller captured when it submitted.
  SessionId documentSessionId;
  std::optional<MutationOrigin> origin;
  AbortSignalPtr signal;
};

class MutationGate;

// Handed to a change while it holds the lease.
class MutationContext {
 public:
  ProjectId projectId;
  SessionId sessionId;
  // The gate's revision when the lease began.
  std::uint64_t baseRevision = 0;

  // Re-checks what may have changed while the change waited; call it right before the final,
  // synchronous state change. Throws the gate's typed errors.
  void assertCanCommit() const;
  // Call once the change really altered state: the revision moves when the lease is released.
  void markCommitted() const { *committed_ = true; }

 private:
  friend class MutationGate;
  std::shared_ptr<MutationGate> gate_;
  MutationRequest request_;
  std::shared_ptr<bool> committed_ = std::make_shared<bool>(false);
};

class MutationGate : public std::enable_shared_from_this<MutationGate> {
 public:
  using OriginTest = std::function<bool(const MutationOrigin&)>;

  static std::shared_ptr<MutationGate> create(asio::any_io_executor ex, ProjectId projectId,
                                              SessionId sessionId, OriginTest originTest = {});

  const ProjectId& projectId() const { return projectId_; }
  const SessionId& sessionId() const { return sessionId_; }
  bool closing() const { return closing_; }
  bool busy() const { return running_ || !queue_.empty(); }
  // The count of committed changes; reads, no-ops and refusals never move it.
  std::uint64_t currentRevision() const { return revision_; }

  // Checks the request at once (throws before anything is queued), then queues the change. The
  // Future carries the change's result or its error; the lease is released whatever happens.
  template <class T>
  Future<T> run(MutationRequest request, std::function<Task<T>(MutationContext)> change) {
    checkSubmission(request);
    Promise<T> promise;
    auto fn = std::make_shared<std::function<Task<T>(MutationContext)>>(std::move(change));
    Entry entry;
    entry.request = std::move(request);
    entry.reject = [promise](std::exception_ptr e) mutable { promise.reject(e); };
    entry.start = [promise, fn](asio::any_io_executor lease, MutationContext ctx,
                                std::function<void()> release) mutable {
      asio::co_spawn(lease, (*fn)(std::move(ctx)),
                     [promise, fn, release](std::exception_ptr e, T value) mutable {
                       release();
                       if (e) {
                         promise.reject(e);
                       } else {
                         promise.resolve(std::move(value));
                       }
                     });
    };
    queue_.push_back(std::move(entry));
    pump();
    return promise.future();
  }

  // Closes admission at once, rejects every queued submission with ProjectClosingError, and
  // settles once the change holding the lease (if any) has finished. Idempotent.
  Future<Unit> beginClose();
  // Settles when no change holds the lease and none is queued.
  Future<Unit> waitForIdle();

 private:
  friend class MutationContext;
  struct Entry {
    MutationRequest request;
    std::function<void(asio::any_io_executor, MutationContext, std::function<void()>)> start;
    std::function<void(std::exception_ptr)> reject;
  };

  MutationGate(asio::any_io_executor ex, ProjectId projectId, SessionId sessionId,
               OriginTest originTest);
  void checkSubmission(const MutationRequest& request) const;
  void assertCanCommit(const MutationRequest& request, std::uint64_t baseRevision) const;
  bool originCurrent(const std::optional<MutationOrigin>& origin) const;
  void pump();
  void releaseIdle();

  asio::any_io_executor ex_;
  ProjectId projectId_;
  SessionId sessionId_;
  OriginTest originTest_;
  bool closing_ = false;
  bool running_ = false;
  std::uint64_t revision_ = 0;
  std::deque<Entry> queue_;
  std::vector<Promise<Unit>> idleWaiters_;
  std::optional<Promise<Unit>> closePromise_;
  std::optional<asio::strand<asio::any_io_executor>> holder_;
};

// True for the gate's three typed refusals (closing, conflict, aborted before admission).
bool isMutationRejected(std::exception_ptr error);
bool isMutationRejected(const std::exception& error);

}  // namespace rk::project
