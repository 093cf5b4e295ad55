// kill_process_tree: only processes this program started may be killed.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

#include "lib/process.h"
#include "lib/system_error.h"
#include "native/native.h"

namespace rk::native {

void kill_process_tree(std::uint32_t pid) {
  const auto refuse = [pid] {
    throw NativeFailure("refusing to kill process " + std::to_string(pid) +
                        ": it is not a process that this application started");
  };
  if (pid <= 1 || pid > static_cast<std::uint32_t>(INT_MAX)) refuse();
  const auto target = static_cast<pid_t>(pid);
  std::error_code ec;
  // A process that has already gone is what the caller wanted.
  if (!std::filesystem::exists("/proc/" + std::to_string(pid), ec)) return;
  if (!isDescendantOf(target, ::getpid())) {
    if (!std::filesystem::exists("/proc/" + std::to_string(pid), ec)) return;
    refuse();
  }
  try {
    killProcessTree(target);
  } catch (const std::system_error& e) {
    throw NativeFailure(systemErrorText(e.code().value()));
  }
}

}  // namespace rk::native
