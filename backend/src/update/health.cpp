#include "update/health.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "update/leftovers.h"

namespace rk::update {

namespace {

// The folder this program runs from; empty when /proc does not tell.
std::filesystem::path ownTree() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

void confirmHealthyStart() {
  const char* named = std::getenv(HEALTH_FD_VARIABLE);
  int fd = -1;
  if (named && *named) {
    char* end = nullptr;
    const long value = std::strtol(named, &end, 10);
    if (*end == '\0' && value >= 3 && value <= 1'000'000) fd = static_cast<int>(value);
  }
  // Programs this one starts later must not inherit the variable or believe they were updated.
  ::unsetenv(HEALTH_FD_VARIABLE);
  const auto tree = ownTree();
  std::thread([fd, tree] {
    if (fd >= 0) {
      // An installer that is gone gives EPIPE here (the signal is ignored): this version is
      // healthy and stays.
      const std::string word = "ok\n";
      while (::write(fd, word.data(), word.size()) < 0 && errno == EINTR) {
      }
      // The installer may still roll back until its end of the pipe closes: a pipe's write end
      // reports an error once no reader is left, whether the installer exited or died.
      pollfd p{fd, 0, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      ::close(fd);
    }
    if (!tree.empty()) removeUpdateLeftovers(tree, fd >= 0 ? kWaitForHolders : kSkipHeld);
  }).detach();
}

}  // namespace rk::update
