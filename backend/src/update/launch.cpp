/*
 * Builds the argument list, signal state and descriptor table of a new process and hands them to
 * posix_spawn. Both start functions go through spawn(): startDetached passes this process's
 * environment as it is, while startDetachedWithFd first builds a copy that names descriptor 3.
 * Neither waits for the child, so a caller that keeps running can pass the returned pid to
 * reapInBackground.
 */
#include "update/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/system_error.h"

extern char** environ;

namespace rk::update {

namespace {

pid_t spawn(const std::string& program, const std::vector<std::string>& args, bool searchPath,
            int passFd, char** env) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers lead into argv's strings, so argv must not change until the spawn call is over.
  // The list has to end with a null pointer.
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  // A run without a window blocks SIGINT and SIGTERM in every thread; the new program must not
  // inherit that.
  posix_spawnattr_setsigmask(&attr, &none);
  // Exec resets handled signals by itself but keeps ignored ones ignored; an ignored SIGPIPE, say,
  // would otherwise carry over.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (passFd >= 0) {
    // dup2 onto 3 clears close-on-exec; everything above 3 closes.
    posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    // File actions run in the order they were added, so the copy onto 3 is made before this closes
    // the original.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  pid_t pid = 0;
  const int rc = searchPath ? ::posix_spawnp(&pid, raw[0], &actions, &attr, raw.data(), env)
                            : ::posix_spawn(&pid, raw[0], &actions, &attr, raw.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error code instead of setting errno, hence rc is what gets translated.
  if (rc != 0) throw std::runtime_error(rc == ENOENT ? "program not found" : systemErrorText(rc));
  return pid;
}

}  // namespace

pid_t startDetached(const std::string& program, const std::vector<std::string>& args,
                    bool searchPath) {
  return spawn(program, args, searchPath, -1, environ);
}

pid_t startDetachedWithFd(const std::string& program, const std::vector<std::string>& args,
                          int passFd, const std::string& fdVariable) {
  std::vector<std::string> vars;
  const std::string prefix = fdVariable + "=";
  for (char** e = environ; *e; ++e) {
    // An inherited entry for the same variable is dropped so the child finds just one. The "=" in
    // the prefix spares longer names: with "FD=", "FD_X=1" stays.
    if (std::string(*e).rfind(prefix, 0) != 0) vars.emplace_back(*e);
  }
  vars.push_back(prefix + "3");
  std::vector<char*> env;
  for (auto& v : vars) env.push_back(v.data());
  env.push_back(nullptr);
  // When the descriptor already is 3, dup2 would keep its close-on-exec flag: move it first.
  int fd = passFd;
  // The lowest free number from 4 up is taken, so the copy can't land on 3 again. It is closed
  // here after the spawn; passFd itself stays open for the caller.
  if (fd == 3) fd = ::fcntl(passFd, F_DUPFD_CLOEXEC, 4);
  if (fd < 0) throw std::runtime_error(systemErrorText(errno));
  try {
    const pid_t pid = spawn(program, args, false, fd, env.data());
    if (fd != passFd) ::close(fd);
    return pid;
  } catch (...) {
    if (fd != passFd) ::close(fd);
    throw;
  }
}

void reapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    // Only an interrupted wait is repeated; any other error, such as no such child, ends the
    // thread. The pid must be a child of this process.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace rk::update
