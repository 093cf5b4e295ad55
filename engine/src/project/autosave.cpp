#include "project/autosave.h"

namespace rk::project {

void AutosaveController::schedule(Save save) {
  next_ = std::move(save);
  if (draining_) return;
  draining_ = true;
  drainRun_ = spawnFuture(ex_, drain(shared_from_this()));
}

Task<void> AutosaveController::drain(std::shared_ptr<AutosaveController> self) {
  // The first save waits for its own turn on the executor: scheduling returns at once, so the
  // edit that asked for the save is not kept waiting while the document is serialised.
  co_await asio::post(self->ex_, asio::use_awaitable);
  while (self->next_) {
    Save save = std::move(self->next_);
    self->next_ = nullptr;
    try {
      co_await save();
    } catch (...) {
      // The save itself leaves the document dirty and arranges its retries.
    }
  }
  self->draining_ = false;
}

Future<Unit> AutosaveController::flush() const {
  if (!draining_) return resolvedFuture(Unit{});
  return drainRun_;
}

}  // namespace rk::project
