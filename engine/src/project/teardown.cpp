#include "project/teardown.h"

#include "lib/errors.h"
#include "project/coordinator.h"
#include "project/lock.h"
#include "project/runtime.h"

namespace rk::project {

namespace {
Task<bool> producersStopped(ProjectDocument& doc, std::int64_t timeoutMs) {
  std::vector<Future<Unit>> waits{doc.gate()->waitForIdle(), doc.jobs()->waitForAllEnded(),
                                  doc.autosave().flush()};
  co_return co_await settlesWithin(whenAllSettled(waits), timeoutMs);
}
}  // namespace

Task<void> teardownProject(ProjectDocument& doc, ProjectStoreAccess store, TeardownHooks hooks) {
  auto& rt = projectRuntime();
  const std::string dir = store.projectDir();
  std::exception_ptr error;

  try {
    if (hooks.cancelWriteRecovery) hooks.cancelWriteRecovery(dir);
    co_await releaseProjectLock(store.sharedFs(), dir).wait();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) reportError("project.dispose.lock", describeError(error));
  error = nullptr;

  // The folder's editing session ends before anything waits for the document's producers: an
  // autosave retry still queued must not write edits that a Discard threw away. Every write of
  // the session is abandoned at its last step from here on.
  auto sessionEnded = beginProjectClose(dir);

  try {
    if (!co_await producersStopped(doc, hooks.producersTimeoutMs)) {
      reportError("project.dispose.gc", "sweeps skipped: the project's work had not stopped");
    } else {
      auto fs = store.sharedFs();
      auto foreign = [fs, dir, now = rt.clock->nowMs()] {
        return foreignProjectLock(*fs, dir, now).has_value();
      };
      const bool heldElsewhere = co_await rt.files.run(std::move(foreign));
      if (!heldElsewhere) {
        auto sweep = [store, proxyKey = hooks.proxyKey] {
          sweepOwnedMedia(store);
          sweepArtifactCache(store, proxyKey);
        };
        co_await rt.files.run(std::move(sweep));
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) reportError("project.dispose.gc", describeError(error));
  error = nullptr;

  try {
    if (hooks.closeChat) co_await hooks.closeChat();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) reportError("project.dispose.chat", describeError(error));
  error = nullptr;

  // Always, even when the chat step failed: nothing may write after the close.
  try {
    if (hooks.closeEditor) co_await hooks.closeEditor();
    co_await sessionEnded.wait();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) reportError("project.dispose.editor", describeError(error));
  error = nullptr;

  try {
    if (hooks.closeToolHost) hooks.closeToolHost();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) reportError("project.dispose.host", describeError(error));
}

}  // namespace rk::project
