/*
 * Keeps the flag, the reason and the callback map in step under one mutex, so a callback is either
 * stored before the raise and run by it, or comes later and runs during its own registration.
 */
#include "lib/abort_signal.h"

#include <vector>

namespace rk {

std::string AbortSignal::reason() const {
  std::lock_guard lock(mu_);
  return reason_;
}

void AbortSignal::abort(std::string reason) {
  std::vector<Callback> toRun;
  {
    std::lock_guard lock(mu_);
    if (aborted_.load(std::memory_order_relaxed)) return;
    reason_ = std::move(reason);
    aborted_.store(true, std::memory_order_release);
    for (auto& [token, cb] : callbacks_) toRun.push_back(std::move(cb));
    callbacks_.clear();
  }
  // Runs after the lock is released, since a callback that calls reason() or removeListener()
  // would otherwise lock the same mutex twice.
  for (auto& cb : toRun) cb();
}

AbortSignal::Token AbortSignal::onAbort(Callback cb) {
  {
    std::lock_guard lock(mu_);
    if (!aborted_.load(std::memory_order_relaxed)) {
      Token token = next_++;
      callbacks_.emplace(token, std::move(cb));
      return token;
    }
  }
  cb();
  return 0;
}

void AbortSignal::removeListener(Token token) {
  std::lock_guard lock(mu_);
  callbacks_.erase(token);
}

}  // namespace rk
