// SIGINT and SIGTERM as requests to close, not as a sudden end: a signalled program takes the
// same road as File → Exit (the routed project's final save, its lock released, running children
// ended), so the next start does not find a stale lock.
//
// A handler installed before any of our threads starts writes the signal's number to a pipe; one
// watcher thread reads it and calls onSignal. Masking the signals instead is not enough: libraries
// start threads of their own before main (the web engine's allocator does), and the kernel hands a
// process-wide signal to any thread that does not block it, whose default action ends the process.
#pragma once
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace rk::host {

class StopSignals {
 public:
  // Installs the handler for SIGINT and SIGTERM; from then on they are only recorded.
  static void install();

  // Starts the watcher; onSignal runs on the watcher thread for every SIGINT or SIGTERM.
  explicit StopSignals(std::function<void(int)> onSignal);
  // Ends the watcher and gives SIGINT and SIGTERM their default action back (idempotent).
  ~StopSignals();
  void stop();

  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace rk::host
