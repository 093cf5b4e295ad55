// SIGINT and SIGTERM as requests to close, not as a sudden end: a signalled program takes the
// same road as File → Exit (the routed project's final save, its lock released, running children
// ended), so the next start does not find a stale lock.
//
// The signals are blocked in every thread (block() runs before any thread starts, so they all
// inherit the mask) and received by one watcher thread, which calls the handler on each.
#pragma once
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace rk::host {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread and in every thread started after it.
  static void block();

  // Starts the watcher; onSignal runs on the watcher thread for every SIGINT or SIGTERM.
  explicit StopSignals(std::function<void(int)> onSignal);
  // Ends the watcher (idempotent).
  ~StopSignals();
  void stop();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace rk::host
