// The one executor of final commits to a project, and the per-folder serial lock for projects
// that have no open document. Also the close drain of a folder, which a reopen waits for, and the
// end of a folder's editing session (every store built before it abandons its writes).
#pragma once
#include <boost/asio/strand.hpp>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "lib/abort_signal.h"
#include "project/document.h"
#include "project/future.h"
#include "project/gate.h"
#include "project/open_documents.h"
#include "project/runtime.h"
#include "store/paths.h"
#include "store/session.h"

namespace rk::project {

namespace detail {
struct LockChain {
  Future<Unit> tail;
  std::optional<asio::strand<asio::any_io_executor>> holder;
};
std::map<std::string, LockChain>& lockChains();
}  // namespace detail

// Runs op once every operation queued earlier under the same key has settled, successfully or
// not, and carries op's own result or error. Different keys never wait for each other. The lock
// is not re-entrant: asking for it again from the task that holds it fails at once with
// LeaseReentryError instead of waiting for ever.
template <class T>
Future<T> withProjectLock(const std::string& rawKey, std::function<Task<T>()> op) {
  const std::string key = folderKey(rawKey);
  auto& chains = detail::lockChains();
  Future<Unit> previous = resolvedFuture(Unit{});
  if (auto it = chains.find(key); it != chains.end()) {
    if (it->second.holder && it->second.holder->running_in_this_thread()) {
      throw LeaseReentryError("the folder lock of " + key +
                              " is already held by this task; it would wait for itself");
    }
    previous = it->second.tail;
  }
  Promise<T> result;
  Promise<Unit> tailDone;
  Future<Unit> tail = tailDone.future();
  chains[key].tail = tail;
  auto fn = std::make_shared<std::function<Task<T>()>>(std::move(op));
  previous.onSettled([key, fn, result, tailDone, tail]() mutable {
    auto& chains = detail::lockChains();
    auto strand = asio::make_strand(projectRuntime().editor);
    chains[key].holder = strand;
    asio::co_spawn(strand, (*fn)(),
                   [key, fn, result, tailDone, tail](std::exception_ptr e, T value) mutable {
                     auto& chains = detail::lockChains();
                     if (auto it = chains.find(key); it != chains.end()) {
                       if (it->second.tail.sameAs(tail)) {
                         chains.erase(it);
                       } else {
                         it->second.holder.reset();
                       }
                     }
                     tailDone.resolve(Unit{});
                     if (e) {
                       result.reject(e);
                     } else {
                       result.resolve(std::move(value));
                     }
                   });
  });
  return result.future();
}

struct MutationOptions {
  std::optional<MutationOrigin> origin;
  AbortSignalPtr signal;
};

// The change of a final commit: given the authority document (or none) and, through the gate,
// the MutationContext (or none). It must call markCommitted on a real change.
template <class T>
using CommitFn = std::function<Task<T>(DocumentPtr, MutationContext*)>;

bool isProjectClosing(const std::string& projectDir);

// The one sentence for a change aimed at a folder a Save As left behind (see markProjectDirMoved).
std::string projectMovedMessage(const std::string& label);

// Keeps a folder refusing the changes that have no document to go through, as while it closes,
// until released: Save As holds the folder its project is leaving from the close until the copy
// has landed and the project list names the new folder, so no change is written there on its way
// out. Editor thread only.
class ClosingHold {
 public:
  explicit ClosingHold(const std::string& projectDir);
  ~ClosingHold() { release(); }
  ClosingHold(const ClosingHold&) = delete;
  ClosingHold& operator=(const ClosingHold&) = delete;
  void release();

 private:
  std::string key_;
  bool held_ = true;
};

// Whether a ClosingHold holds the folder, and when the last one lets it go (settled at once when
// none holds it). Work that outlives a Save As waits here before it looks up where the project
// lives. Editor thread only.
bool isProjectFolderHeld(const std::string& projectDir);
Future<Unit> whenProjectFolderReleased(const std::string& projectDir);

namespace detail {
template <class T>
Task<T> runWithContext(CommitFn<T> commit, DocumentPtr doc, MutationContext ctx) {
  co_return co_await commit(doc, &ctx);
}
template <class T>
Task<T> runUnlessMoved(CommitFn<T> commit, std::string projectDir, std::string label) {
  if (isProjectDirLeft(projectDir)) throw ProjectClosingError(projectMovedMessage(label));
  co_return co_await commit(nullptr, nullptr);
}
}  // namespace detail

// Through the open document's gate when a document is the authority for the folder (open,
// retained after a failed close, or closing), else under the folder lock with no document. A
// folder being closed with no document refuses with "cannot <label>: the project is closing"; a
// folder a Save As left behind refuses with projectMovedMessage, checked again once the lock is
// held, so a change queued before the move does not land after it.
template <class T>
Future<T> runProjectMutation(const std::string& projectDir, const std::string& label,
                             CommitFn<T> commit, MutationOptions options = {}) {
  if (auto doc = openDocumentByDir(projectDir)) {
    MutationRequest request{label, doc->sessionId(), options.origin, options.signal};
    return doc->gate()->template run<T>(std::move(request), [commit, doc](MutationContext ctx) {
      return detail::runWithContext<T>(commit, doc, std::move(ctx));
    });
  }
  if (isProjectDirLeft(projectDir)) throw ProjectClosingError(projectMovedMessage(label));
  if (isProjectClosing(projectDir)) {
    throw ProjectClosingError("cannot " + label + ": the project is closing");
  }
  return withProjectLock<T>(projectDir, [commit, projectDir, label]() {
    return detail::runUnlessMoved<T>(commit, projectDir, label);
  });
}

// The folder's editing-session generation, and its end (see tools/store/session.h).
using rk::currentProjectSession;
using rk::endProjectSession;

// Ends the folder's session at once (every call does) and answers the close drain: it settles
// once every operation queued on the folder lock before it has settled.
Future<Unit> beginProjectClose(const std::string& projectDir);
// The pending close drain, or a settled Future.
Future<Unit> whenProjectIdle(const std::string& projectDir);

}  // namespace rk::project
