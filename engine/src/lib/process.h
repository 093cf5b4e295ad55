// The one process runner of the program. Programs start by argument vector (never a shell
// string) in their own process group, with standard input from /dev/null; their output is
// captured as raw bytes; an abort kills the whole process tree. A program dies with the editor
// (a parent-death signal set before it starts, tied to the thread that runs it, which waits for
// its end), so a killed or crashed editor leaves no helper running. Blocking: call it from a
// worker.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/abort_signal.h"

namespace rk {

struct ProcessSpec {
  // An absolute path, or a name looked up on PATH when searchPath is set.
  std::string program;
  // The arguments after the program name, passed as they are.
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  bool searchPath = false;
  // The whole environment as "NAME=value" entries; unset means the editor's own.
  std::optional<std::vector<std::string>> env;
  // Off: standard output goes to the sink only (a stream of pictures would otherwise pile up in
  // the outcome).
  bool keepStdout = true;
};

struct ProcessOutcome {
  enum class End { Exited, Signalled, Cancelled };
  End end = End::Exited;
  // The exit status for End::Exited, else -1.
  int exitCode = -1;
  // The signal that ended the program for End::Signalled.
  int signal = 0;
  std::string out;  // raw bytes
  std::string err;  // raw bytes
};

// The program could not be started. what() is "program not found" for a missing program, else
// the system error text.
class SpawnError : public std::runtime_error {
 public:
  explicit SpawnError(int errnum);
  int errnum() const { return errnum_; }

 private:
  int errnum_;
};

// Receives each chunk of standard output as it arrives (raw bytes).
using OutputSink = std::function<void(std::string_view chunk)>;
// Kills the tree under a process id on abort (before the child itself is killed and reaped);
// empty means killProcessTree.
using TreeKiller = std::function<void(pid_t)>;

// Runs the program to its end or until the signal aborts. Throws SpawnError when it cannot start.
// An exception thrown by onStdout is swallowed: a progress consumer never fails the run.
ProcessOutcome runProcess(const ProcessSpec& spec, AbortSignal* signal = nullptr,
                          const OutputSink& onStdout = {}, const TreeKiller& killTree = {});

// SIGKILL to a process and every descendant, read from /proc. The tree is frozen with SIGSTOP
// while it is gathered, so no member can start a process that escapes, and then killed as a
// whole (its process group too when the root leads one). A root that is already gone is success.
// Throws std::system_error when a signal is refused.
void killProcessTree(pid_t root);

// True when the process is running (not gone, not a zombie).
bool processRunning(pid_t pid);
// True when pid is a child, grandchild, ... of ancestor (pid itself does not count).
bool isDescendantOf(pid_t pid, pid_t ancestor);
// The folder that holds the running executable (/proc/self/exe).
std::filesystem::path executableDir();

}  // namespace rk
