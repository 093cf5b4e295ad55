#include "tools/web/egress_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/web/url_policy.h"

namespace rk::tools::web {

namespace {

constexpr std::size_t MAX_HEAD = 64 * 1024;
constexpr int HEAD_TIMEOUT_MS = 30'000;
constexpr int CONNECT_TIMEOUT_MS = 10'000;
// A tunnel with no traffic either way for this long is closed.
constexpr int IDLE_TIMEOUT_MS = 300'000;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const std::string& text) {
  return sendAll(fd, text.data(), text.size());
}

void answer(int fd, int status, const std::string& reason, const std::string& body,
            bool refused = false) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n";
  if (refused) head += "X-ReelKite-Refused: 1\r\n";
  sendAll(fd, head + "\r\n" + body);
}

// The request head (through the blank line) and whatever of the body came with it.
bool readHead(int fd, std::string& head, std::string& rest) {
  std::string buffer;
  char chunk[8192];
  while (buffer.size() < MAX_HEAD) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, HEAD_TIMEOUT_MS) <= 0) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    const auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = buffer.substr(0, end + 4);
      rest = buffer.substr(end + 4);
      return true;
    }
  }
  return false;
}

// A connection to the first of the checked addresses that answers, or -1.
int connectTo(const std::vector<sockaddr_storage>& addresses) {
  for (const auto& ss : addresses) {
    const socklen_t len = ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t errLen = sizeof err;
      if (::poll(&p, 1, CONNECT_TIMEOUT_MS) == 1 &&
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 && err == 0)
        rc = 0;
    }
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// Copies both ways until both sides are done or the line goes quiet.
void relay(int a, int b) {
  bool aOpen = true, bOpen = true;
  char buf[65536];
  while (aOpen || bOpen) {
    // A side that has finished sending is left out (poll skips negative descriptors).
    pollfd p[2] = {{aOpen ? a : -1, POLLIN, 0}, {bOpen ? b : -1, POLLIN, 0}};
    const int ready = ::poll(p, 2, IDLE_TIMEOUT_MS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int from = i == 0 ? a : b, to = i == 0 ? b : a;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // One side finished sending: pass the end on, keep reading the other.
        ::shutdown(to, SHUT_WR);
        (i == 0 ? aOpen : bOpen) = false;
        if (n < 0) return;
        continue;
      }
      if (!sendAll(to, buf, static_cast<std::size_t>(n))) return;
    }
  }
}

// The request line's three words.
bool requestLine(const std::string& head, std::string& method, std::string& target,
                 std::string& version) {
  const auto eol = head.find("\r\n");
  std::istringstream line(head.substr(0, eol));
  return static_cast<bool>(line >> method >> target >> version) && version.rfind("HTTP/", 0) == 0;
}

// The origin-form of an absolute http address: its path and query ("/" when it has none).
std::string originForm(const std::string& target) {
  std::size_t i = target.find(':');
  i = i == std::string::npos ? 0 : i + 1;
  while (i < target.size() && (target[i] == '/' || target[i] == '\\')) ++i;
  const auto pathStart = target.find_first_of("/\\?", i);
  if (pathStart == std::string::npos) return "/";
  std::string path = target.substr(pathStart);
  if (const auto hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  if (path[0] == '?') path = "/" + path;
  for (auto& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// The head rewritten for the origin: origin-form target, hop-by-hop and proxy headers dropped,
// and "Connection: close" so one upstream connection carries one request to one checked host.
std::string forwardedHead(const std::string& head, const std::string& method,
                          const std::string& path, const std::string& version) {
  std::string out = method + " " + path + " " + version + "\r\n";
  std::size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    const auto eol = head.find("\r\n", pos);
    if (eol == std::string::npos || eol == pos) break;
    const std::string line = head.substr(pos, eol - pos);
    pos = eol + 2;
    std::string name = line.substr(0, line.find(':'));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "connection" || name == "proxy-connection" || name == "keep-alive" ||
        name == "proxy-authorization" || name == "te" || name == "upgrade")
      continue;
    out += line + "\r\n";
  }
  return out + "Connection: close\r\n\r\n";
}

void serve(int client) {
  Fd own(client);
  std::string head, rest;
  if (!readHead(client, head, rest)) return;
  std::string method, target, version;
  if (!requestLine(head, method, target, version)) {
    answer(client, 400, "Bad Request", "not a proxy request\n");
    return;
  }
  const bool tunnel = method == "CONNECT";
  const auto address = tunnel ? parseConnectTarget(target) : parseWebAddress(target);
  if (!address || (!tunnel && address->scheme != "http")) {
    answer(client, 400, "Bad Request", "url must be an http(s) address: " + target + "\n");
    return;
  }
  const AdmittedAddresses admitted = admittedAddresses(*address);
  if (!admitted.refusal.empty()) {
    answer(client, 403, "Forbidden", admitted.refusal + "\n", true);
    return;
  }
  Fd upstream(connectTo(admitted.addresses));
  if (upstream.fd < 0) {
    answer(client, 502, "Bad Gateway", "could not connect to " + address->host + "\n");
    return;
  }
  if (tunnel) {
    if (!sendAll(client, std::string("HTTP/1.1 200 Connection established\r\n\r\n"))) return;
  } else if (!sendAll(upstream.fd, forwardedHead(head, method, originForm(target), version))) {
    return;
  }
  if (!rest.empty() && !sendAll(upstream.fd, rest)) return;
  relay(client, upstream.fd);
}

struct Listener {
  std::string url;
};

Listener start() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return {};
  }
  // Lives as long as the process: the helpers may be started by any run at any time.
  std::thread([fd] {
    for (;;) {
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EMFILE || errno == ENFILE) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread(serve, client).detach();
    }
  }).detach();
  return {"http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))};
}

}  // namespace

std::string egressProxyUrl() {
  static std::once_flag once;
  static Listener listener;
  std::call_once(once, [] { listener = start(); });
  return listener.url;
}

}  // namespace rk::tools::web
