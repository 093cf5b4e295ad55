// The reelkite executable: parses its options and runs the application.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "lib/startup/options.h"
#include "lib/startup/run.h"
#include "lib/startup/standard_streams.h"
#include "lib/startup/startup_thread.h"
#include "update/installer.h"

namespace {

// The allocator keeps up to 8 MiB of freed memory per heap instead of 128 KiB, and serves blocks
// under 1 MiB from its heaps. An answer of a few hundred KiB (a timeline read by an agent, a
// plan for the preview) was otherwise given back to the kernel as soon as it was freed: each
// return flushes the address translations of every core, and the next answer faulted the same
// pages in again. Together that was about a fifth of the MCP server's time per call.
void keepFreedMemoryClose() {
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

// The descriptor limit goes up to the most the system allows this process: the usual soft limit of
// 1,024 is shared by the editor's files, the page's server and up to 256 MCP connections, and a
// flood of the latter must not leave a save without a descriptor.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a closed standard stream's number must not go to a file
  // or pipe of ours.
  rk::host::holdStandardDescriptors();
  // A write to a pipe or socket whose reader is gone (a closed standard output, an installer that
  // died, a client that hung up) fails with EPIPE where it is made instead of ending the editor.
  // Set before any thread starts; programs started from here get the default back (lib/process,
  // update/launch).
  signal(SIGPIPE, SIG_IGN);
  keepFreedMemoryClose();
  raiseDescriptorLimit();
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = rk::host::parseStartupOptions(args);
  if (const auto* error = std::get_if<rk::host::OptionsError>(&parsed)) {
    std::cerr << "reelkite: " << error->message << "\n";
    return 2;
  }
  try {
    return rk::host::run_app(std::get<rk::host::StartupOptions>(parsed));
  } catch (const std::exception& e) {
    std::cerr << "reelkite: " << e.what() << "\n";
    // Started by an update whose installer is gone: nobody else can put the previous version
    // back.
    rk::update::rollBackFailedStart();
    return 101;
  }
}
