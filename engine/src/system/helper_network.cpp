/*
 * Forks a short-lived child that moves into a new network namespace and opens a listening socket
 * there, then receives that socket and the namespace descriptors over a socket pair, while the
 * calling process stays in its own namespace. The result is made once and kept in one shared State
 * that both public functions read. One hands out the listener or the error; the other turns the
 * kept descriptors into an nsenter command line.
 */
#include "system/helper_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace rk {

namespace {

struct State {
  HelperNetwork network;
  int userNs = -1;  // -1 when the namespace lives in the editor's own user namespace
  int netNs = -1;
  std::string enter;  // nsenter's path
};

bool writeAll(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::write(fd, text, std::strlen(text));
  ::close(fd);
  // A map file accepts a single write, so a short one counts as failure and is not continued.
  return n == static_cast<ssize_t>(std::strlen(text));
}

// Runs in the forked child, so only system calls: no allocation, no locks. Makes the namespaces,
// brings loopback up, listens on 127.0.0.1 and sends the listener and the namespaces back.
[[noreturn]] void makeInChild(int channel, bool root, const char* uidMap, const char* gidMap) {
  bool ownUser = false;
  // Root first tries a network namespace alone. Any other user, or root when that fails, makes it
  // together with a user namespace, which supplies the needed privilege.
  if (!root || ::unshare(CLONE_NEWNET) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(2);
    ownUser = true;
    // The kernel accepts a gid map from an unprivileged process only after setgroups is denied, so
    // this order matters.
    if (!writeAll("/proc/self/setgroups", "deny") || !writeAll("/proc/self/uid_map", uidMap) ||
        !writeAll("/proc/self/gid_map", gidMap))
      ::_exit(3);
  }
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, "lo", 3);
  if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &ifr) != 0) ::_exit(4);
  // Loopback starts down in a new network namespace.
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (::ioctl(control, SIOCSIFFLAGS, &ifr) != 0) ::_exit(5);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sin_port stays 0, so the kernel picks a free port and the parent reads it back with
  // getsockname.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 128) != 0)
    ::_exit(6);
  int fds[3] = {listener, ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC),
                ownUser ? ::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC) : -1};
  if (fds[1] < 0 || (ownUser && fds[2] < 0)) ::_exit(7);
  const int count = ownUser ? 3 : 2;
  char control_buf[CMSG_SPACE(sizeof fds)] = {};
  // On a stream socket, descriptors need at least one byte of real data to travel with.
  char byte = static_cast<char>(count);
  iovec iov{&byte, 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control_buf;
  msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int) * count);
  std::memcpy(CMSG_DATA(cm), fds, sizeof(int) * count);
  ::_exit(::sendmsg(channel, &msg, MSG_NOSIGNAL) == 1 ? 0 : 8);
}

std::string findNsenter() {
  for (const char* p : {"/usr/bin/nsenter", "/bin/nsenter", "/usr/sbin/nsenter"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

State make() {
  State s;
  const char* const unavailable =
      "the helpers' network sandbox could not be made (allow user namespaces when not running "
      "as root)";
  s.enter = findNsenter();
  if (s.enter.empty()) {
    s.network.error = std::string(unavailable) + ": nsenter is missing";
    return s;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    s.network.error = unavailable;
    return s;
  }
  char uidMap[64], gidMap[64];
  // Formatted before the fork because the child may not, and because an unmapped user namespace
  // would report the overflow id. For user 1000 the text is "1000 1000 1": the same id inside and
  // outside.
  std::snprintf(uidMap, sizeof uidMap, "%u %u 1", ::geteuid(), ::geteuid());
  std::snprintf(gidMap, sizeof gidMap, "%u %u 1", ::getegid(), ::getegid());
  const bool root = ::geteuid() == 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pair[0]);
    makeInChild(pair[1], root, uidMap, gidMap);
  }
  ::close(pair[1]);
  int fds[3] = {-1, -1, -1};
  if (pid > 0) {
    char byte = 0;
    char control_buf[CMSG_SPACE(sizeof fds)] = {};
    iovec iov{&byte, 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control_buf;
    msg.msg_controllen = sizeof control_buf;
    ssize_t n;
    do {
      // The parent has closed its copy of the child's end, so a child that exits without sending
      // gives end of file here, not an endless wait.
      n = ::recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
      for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
          // With 4-byte ints, two descriptors give 8 / 4 = 2, so fds[2] stays -1, which later
          // means there is no user namespace to enter.
          const std::size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          std::memcpy(fds, CMSG_DATA(cm), std::min<std::size_t>(count, 3) * sizeof(int));
        }
      }
    }
    int status = 0;
    // Reaps the child; its exit status is not used, since the received descriptors decide success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(pair[0]);
  if (fds[0] < 0 || fds[1] < 0) {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    s.network.error = unavailable;
    return s;
  }
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fds[0], reinterpret_cast<sockaddr*>(&addr), &len);
  s.network.listener = fds[0];
  s.network.port = ntohs(addr.sin_port);
  s.netNs = fds[1];
  s.userNs = fds[2];
  return s;
}

State& state() {
  static std::once_flag once;
  static State s;
  // Concurrent first callers wait here until make has finished.
  std::call_once(once, [] { s = make(); });
  return s;
}

}  // namespace

HelperNetwork openHelperNetwork() {
  return state().network;
}

std::vector<std::string> insideHelperNetwork(const std::string& program,
                                             const std::vector<std::string>& args) {
  const State& s = state();
  if (s.network.listener < 0) throw std::runtime_error(s.network.error);
  // The namespaces are held open by the editor and entered through its descriptors.
  const std::string fds = "/proc/" + std::to_string(::getpid()) + "/fd/";
  // The descriptors are close-on-exec, so the launched program finds them through this process's
  // /proc entry, which works only while they stay open.
  std::vector<std::string> line = {s.enter};
  if (s.userNs >= 0) line.push_back("--user=" + fds + std::to_string(s.userNs));
  line.push_back("--net=" + fds + std::to_string(s.netNs));
  // Without this nsenter would switch to uid and gid 0, which the one-id map lacks unless the
  // editor runs as root.
  if (s.userNs >= 0) line.push_back("--preserve-credentials");
  // Ends nsenter's own options, so the program's arguments are not read as such.
  line.push_back("--");
  line.push_back(program);
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

}  // namespace rk
