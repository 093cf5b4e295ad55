#include "lib/startup/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rk::host {

namespace {
// The pipe the handler writes to; made once, before the handler can run.
int signalPipe[2] = {-1, -1};

// Async-signal-safe: one write of one byte.
void recordSignal(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

void StopSignals::install() {
  if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = recordSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

StopSignals::StopSignals(std::function<void(int)> onSignal) {
  watcher_ = std::thread([this, onSignal = std::move(onSignal)] {
    for (;;) {
      char byte = 0;
      const auto got = read(signalPipe[0], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || stopping_) return;
      onSignal(static_cast<unsigned char>(byte));
    }
  });
}

StopSignals::~StopSignals() {
  stop();
}

void StopSignals::stop() {
  // Nobody acts on a recorded signal from here on: a shut-down that hangs must still yield to a
  // second Ctrl-C or TERM.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGINT, &fallback, nullptr);
  sigaction(SIGTERM, &fallback, nullptr);
  if (stopping_.exchange(true) || !watcher_.joinable()) return;
  // Wakes the watcher's read; it sees stopping_ and ends.
  const char wake = 0;
  [[maybe_unused]] const auto written = write(signalPipe[1], &wake, 1);
  watcher_.join();
}

}  // namespace rk::host
