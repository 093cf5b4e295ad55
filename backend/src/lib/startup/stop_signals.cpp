#include "lib/startup/stop_signals.h"

#include <pthread.h>

namespace rk::host {

namespace {
sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void StopSignals::block() {
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void(int)> onSignal) {
  watcher_ = std::thread([this, onSignal = std::move(onSignal)] {
    const sigset_t set = stopSet();
    while (true) {
      int received = 0;
      if (sigwait(&set, &received) != 0) continue;
      if (stopping_) return;
      onSignal(received);
    }
  });
}

StopSignals::~StopSignals() {
  stop();
}

void StopSignals::stop() {
  if (stopping_.exchange(true) || !watcher_.joinable()) return;
  // Wakes the watcher's sigwait with a signal addressed to that thread alone.
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
}

}  // namespace rk::host
