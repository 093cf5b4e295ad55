#include "lib/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

SpawnError::SpawnError(int errnum)
    : std::runtime_error(errnum == ENOENT ? "program not found" : systemErrorText(errnum)),
      errnum_(errnum) {}

ProcessOutcome runProcess(const ProcessSpec& spec, AbortSignal* signal, const OutputSink& onStdout,
                          const TreeKiller& killTree) {
  Pipe out, err;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  // Descriptors opened elsewhere in the process without close-on-exec never leak into helpers.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Its own process group: a kill of the group reaches descendants even after their parent died.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  if (spec.env) {
    for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char** const env = spec.env ? envp.data() : environ;

  pid_t pid = -1;
  const int rc = spec.searchPath
                     ? ::posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), env)
                     : ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw SpawnError(rc);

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
