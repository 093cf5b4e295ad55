#include "lib/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "lib/system_error.h"

extern char** environ;

namespace rk {

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SpawnError(errno);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeFd(read);
    closeFd(write);
  }
};

// Reads what is available without blocking; false once the pipe has reached its end.
bool drain(int fd, std::string& into, const OutputSink* sink, bool keep = true) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (keep) into.append(buffer, static_cast<std::size_t>(n));
      if (sink && *sink) {
        try {
          (*sink)(std::string_view(buffer, static_cast<std::size_t>(n)));
        } catch (...) {
        }
      }
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Reads the parent id of a process from /proc/<pid>/stat; -1 when it is gone.
pid_t parentOf(pid_t pid, char* state = nullptr) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 1));
  char st = '?';
  pid_t ppid = -1;
  fields >> st >> ppid;
  if (state) *state = st;
  return ppid;
}

std::map<pid_t, pid_t> parentTable() {
  std::map<pid_t, pid_t> table;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const pid_t ppid = parentOf(pid);
    if (ppid >= 0) table[pid] = ppid;
  }
  return table;
}

void signalOrThrow(pid_t pid, int sig) {
  if (::kill(pid, sig) != 0 && errno != ESRCH) {
    throw std::system_error(errno, std::generic_category(), systemErrorText(errno));
  }
}

// What a child needs to become the program, prepared before it exists: until it executes the
// program it runs in the editor's own memory, so it makes system calls only.
struct ChildPlan {
  std::vector<const char*> candidates;  // the paths to execute, in the order a PATH search tries
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  int outFd = -1;
  int errFd = -1;
  pid_t parent = -1;
  // Written by the child when it could not become the program.
  volatile int error = 0;
};

// The child runs on a stack of the editor's heap, where a sanitiser's stack bookkeeping has no
// place: it is built without it.
[[noreturn]] __attribute__((no_sanitize_address)) void childFailed(ChildPlan& plan, int errnum) {
  plan.error = errnum;
  ::_exit(127);
}

__attribute__((no_sanitize_address)) int becomeProgram(void* arg) {
  ChildPlan& plan = *static_cast<ChildPlan*>(arg);
  // The editor's handlers must never run here, in memory that is the editor's: every signal was
  // blocked before the clone, and each goes back to its default before any is let through.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
  // Its own process group: a kill of the group reaches descendants even after their parent died.
  if (::setpgid(0, 0) != 0) childFailed(plan, errno);
  // The program dies with the thread that started it, which waits for its end: an editor that is
  // killed or crashes takes its helpers with it instead of leaving them to run on. If the editor
  // ended before this took hold, the program never starts.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFailed(plan, errno);
  if (::getppid() != plan.parent) ::_exit(127);
  const int input = ::open("/dev/null", O_RDONLY);
  if (input < 0) childFailed(plan, errno);
  if (::dup2(input, 0) < 0 || ::dup2(plan.outFd, 1) < 0 || ::dup2(plan.errFd, 2) < 0) {
    childFailed(plan, errno);
  }
  // Descriptors opened elsewhere in the process without close-on-exec never leak into helpers.
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  }
  if (plan.cwd && ::chdir(plan.cwd) != 0) childFailed(plan, errno);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // As a PATH search does: a candidate that is missing, or not ours to run, leaves the next one.
  int failure = ENOENT;
  for (const char* path : plan.candidates) {
    ::execve(path, plan.argv, plan.envp);
    if (errno == EACCES) {
      failure = EACCES;
    } else if (errno != ENOENT && errno != ENOTDIR) {
      failure = errno;
      break;
    }
  }
  childFailed(plan, failure);
}

// The child shares the editor's memory until it executes the program (nothing is copied, however
// large the editor is) and runs on a stack of its own. Throws SpawnError when it could not start.
pid_t startChild(ChildPlan& plan) {
  constexpr std::size_t kStack = 256 * 1024;
  const auto stack = std::make_unique<std::max_align_t[]>(kStack / sizeof(std::max_align_t));
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::clone(becomeProgram, reinterpret_cast<char*>(stack.get()) + kStack,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int cloneError = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) throw SpawnError(cloneError);
  if (plan.error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw SpawnError(plan.error);
  }
  return pid;
}

// The paths to execute: the program itself, or for a bare name looked up on PATH each folder of
// the editor's PATH in turn (as posix_spawnp searches it).
std::vector<std::string> programCandidates(const ProcessSpec& spec) {
  if (!spec.searchPath || spec.program.find('/') != std::string::npos) return {spec.program};
  const char* path = std::getenv("PATH");
  const std::string folders = path && *path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = folders.find(':', start);
    std::string folder = folders.substr(start, colon - start);
    out.push_back((folder.empty() ? std::string(".") : folder) + "/" + spec.program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

}  // namespace

SpawnError::SpawnError(int errnum)
    : std::runtime_error(errnum == ENOENT ? "program not found" : systemErrorText(errnum)),
      errnum_(errnum) {}

ProcessOutcome runProcess(const ProcessSpec& spec, AbortSignal* signal, const OutputSink& onStdout,
                          const TreeKiller& killTree) {
  Pipe out, err;

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  if (spec.env) {
    for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  const std::vector<std::string> candidates = programCandidates(spec);
  ChildPlan plan;
  for (const auto& c : candidates) plan.candidates.push_back(c.c_str());
  plan.argv = argv.data();
  plan.envp = spec.env ? envp.data() : environ;
  plan.cwd = spec.cwd ? spec.cwd->c_str() : nullptr;
  plan.outFd = out.write;
  plan.errFd = err.write;
  plan.parent = ::getpid();
  const pid_t pid = startChild(plan);

  closeFd(out.write);
  closeFd(err.write);
  ::fcntl(out.read, F_SETFL, O_NONBLOCK);
  ::fcntl(err.read, F_SETFL, O_NONBLOCK);

  // The abort callback may run on any thread, even after this run has ended: it only wakes the
  // loop through a descriptor it can no longer reach once closed. The loop does the killing while
  // the child is still unreaped, so its id cannot have been reused.
  struct Waker {
    std::mutex mu;
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    void wake() {
      std::lock_guard lock(mu);
      const std::uint64_t one = 1;
      if (fd >= 0) [[maybe_unused]]
        auto n = ::write(fd, &one, sizeof one);
    }
    void close() {
      std::lock_guard lock(mu);
      closeFd(fd);
    }
  };
  auto waker = std::make_shared<Waker>();
  const int wake = waker->fd;
  int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  AbortListener listener(signal, [waker] { waker->wake(); });

  ProcessOutcome outcome;
  bool outOpen = true, errOpen = true, cancelled = false, exited = false;
  while (!cancelled && !exited) {
    pollfd fds[4];
    int n = 0;
    const int outIdx = outOpen ? n : -1;
    if (outOpen) fds[n++] = {out.read, POLLIN, 0};
    const int errIdx = errOpen ? n : -1;
    if (errOpen) fds[n++] = {err.read, POLLIN, 0};
    const int wakeIdx = wake >= 0 ? n : -1;
    if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
    const int exitIdx = exitFd >= 0 ? n : -1;
    if (exitFd >= 0) fds[n++] = {exitFd, POLLIN, 0};
    // Without a pidfd (old kernels) the loop checks for the end of the child every 50 ms.
    int ready = ::poll(fds, static_cast<nfds_t>(n), exitFd >= 0 ? -1 : 50);
    if (ready < 0 && errno != EINTR) break;
    if ((signal && signal->aborted()) || (wakeIdx >= 0 && fds[wakeIdx].revents)) {
      cancelled = true;
      break;
    }
    if (outIdx >= 0 && fds[outIdx].revents)
      outOpen = drain(out.read, outcome.out, &onStdout, spec.keepStdout);
    if (errIdx >= 0 && fds[errIdx].revents) errOpen = drain(err.read, outcome.err, nullptr);
    if (exitIdx >= 0) {
      exited = fds[exitIdx].revents != 0;
    } else {
      siginfo_t info{};
      exited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    }
    if (!outOpen && !errOpen && exitFd < 0) exited = true;
  }

  if (cancelled) {
    try {
      if (killTree) {
        killTree(pid);
      } else {
        killProcessTree(pid);
      }
    } catch (...) {
    }
    ::kill(pid, SIGKILL);
  } else {
    // The child has ended: take what it wrote before it went, without waiting on descendants
    // that may still hold the pipes open.
    if (outOpen) drain(out.read, outcome.out, &onStdout, spec.keepStdout);
    if (errOpen) drain(err.read, outcome.err, nullptr);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  waker->close();
  closeFd(exitFd);

  if (cancelled) {
    outcome.end = ProcessOutcome::End::Cancelled;
  } else if (WIFEXITED(status)) {
    outcome.end = ProcessOutcome::End::Exited;
    outcome.exitCode = WEXITSTATUS(status);
  } else {
    outcome.end = ProcessOutcome::End::Signalled;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return outcome;
}

void killProcessTree(pid_t root) {
  if (root <= 1) throw std::system_error(EINVAL, std::generic_category(), systemErrorText(EINVAL));
  const pid_t group = ::getpgid(root);
  std::set<pid_t> tree{root};
  signalOrThrow(root, SIGSTOP);
  // Gather until a scan finds nobody new; every member found is stopped at once, so the tree
  // cannot grow behind the scan.
  for (int round = 0; round < 64; ++round) {
    const auto table = parentTable();
    bool grew = false;
    bool changed = true;
    while (changed) {
      changed = false;
      for (const auto& [pid, ppid] : table) {
        if (tree.count(ppid) && !tree.count(pid)) {
          tree.insert(pid);
          ::kill(pid, SIGSTOP);
          grew = changed = true;
        }
      }
    }
    if (!grew) break;
  }
  for (pid_t pid : tree) signalOrThrow(pid, SIGKILL);
  if (group == root) ::killpg(root, SIGKILL);
}

bool processRunning(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  char state = '?';
  if (parentOf(pid, &state) < 0) return false;
  return state != 'Z' && state != 'X';
}

bool isDescendantOf(pid_t pid, pid_t ancestor) {
  pid_t current = pid;
  for (int depth = 0; depth < 4096 && current > 1; ++depth) {
    const pid_t parent = parentOf(current);
    if (parent < 0) return false;
    if (parent == ancestor) return true;
    current = parent;
  }
  return false;
}

std::filesystem::path executableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace rk
