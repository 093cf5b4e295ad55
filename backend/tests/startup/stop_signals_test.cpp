// SIGINT and SIGTERM: recorded and acted on while the program runs; once the watcher has stopped
// (the main loop is over and the shut-down may hang), they end the process at once again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/startup/stop_signals.h"

namespace rk::host {
namespace {

TEST(StopSignals, RecordedWhileWatchedThenTheDefaultAgain) {
  // In a child, so the last signal may end it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    StopSignals::install();
    std::atomic<int> seen{0};
    StopSignals signals([&seen](int sig) { seen = sig; });
    ::kill(::getpid(), SIGTERM);
    for (int i = 0; i < 500 && seen == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (seen != SIGTERM) ::_exit(3);
    signals.stop();
    ::kill(::getpid(), SIGINT);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ::_exit(4);  // the signal was swallowed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace
}  // namespace rk::host
