#include "system/egress_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "lib/base64.h"
#include "system/helper_network.h"
#include "system/url_policy.h"

namespace rk::egress {

namespace {

constexpr std::size_t MAX_HEAD = 64 * 1024;
constexpr int HEAD_TIMEOUT_MS = 30'000;
constexpr int OWN_HEAD_TIMEOUT_MS = 5'000;
constexpr int CONNECT_TIMEOUT_MS = 10'000;
// A tunnel with no traffic either way for this long is closed.
constexpr int IDLE_TIMEOUT_MS = 300'000;
// Connections served at once (one thread each) on each listener; a helper never needs nearly
// this many. Each listener counts apart, so idle connections any local process opens to the
// loopback one cannot starve the helpers.
constexpr int MAX_CONNECTIONS = 64;

std::atomic<int> active[2] = {0, 0};  // the helpers' listener, the loopback one

// Where a refusal is written for the in-process caller that owns the connection.
struct RefusalBox {
  std::mutex mu;
  std::string sentence;
};

// The credentials of the live sessions, by token.
std::mutex sessionsMu;
std::map<std::string, std::shared_ptr<RefusalBox>>& sessions() {
  static std::map<std::string, std::shared_ptr<RefusalBox>> live;
  return live;
}

std::string newToken() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

// The session whose credential the request head carries (Proxy-Authorization: Basic), or null.
std::shared_ptr<RefusalBox> sessionOf(const std::string& head) {
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    const std::size_t eol = head.find("\r\n", start);
    if (eol == std::string::npos || eol == start) break;
    const std::string line = head.substr(start, eol - start);
    pos = eol;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "proxy-authorization") continue;
    std::istringstream words(line.substr(colon + 1));
    std::string scheme, encoded;
    words >> scheme >> encoded;
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "basic") return nullptr;
    std::string decoded;
    try {
      const Bytes bytes = decodeBase64(encoded);
      decoded.assign(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
      return nullptr;
    }
    if (!decoded.starts_with("rk:")) return nullptr;
    std::lock_guard lock(sessionsMu);
    const auto it = sessions().find(decoded.substr(3));
    return it == sessions().end() ? nullptr : it->second;
  }
  return nullptr;
}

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

// The header that marks an answer as the proxy's own: a refusal by the policy, or an address it
// could not reach (a page's own 403 or 502 carries neither).
enum class Mark { None, Refused, Unreached };

void answer(int fd, int status, const std::string& reason, const std::string& body,
            Mark mark = Mark::None, const std::string& extra = "") {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra;
  if (mark == Mark::Refused) head += "X-ReelKite-Refused: 1\r\n";
  if (mark == Mark::Unreached) head += "X-ReelKite-Unreached: 1\r\n";
  sendAll(fd, head + "\r\n" + body);
}

// The request head (through the blank line) and whatever of the body came with it.
bool readHead(int fd, std::string& head, std::string& rest, int timeoutMs) {
  std::string buffer;
  char chunk[8192];
  while (buffer.size() < MAX_HEAD) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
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

void serve(int client, bool needsCredential) {
  Fd own(client);
  std::string head, rest;
  // The editor's own transfers send their request at once; a silent connection to the loopback
  // listener is someone else's and gives its slot back soon.
  if (!readHead(client, head, rest, needsCredential ? OWN_HEAD_TIMEOUT_MS : HEAD_TIMEOUT_MS))
    return;
  std::shared_ptr<RefusalBox> box = sessionOf(head);
  if (needsCredential && !box) {
    answer(client, 407, "Proxy Authentication Required", "", Mark::None,
           "Proxy-Authenticate: Basic realm=\"egress\"\r\n");
    return;
  }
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
    if (box) {
      std::lock_guard lock(box->mu);
      box->sentence = admitted.refusal;
    }
    // The sentence is the reason phrase too: helpers quote that in their own error text.
    answer(client, 403, admitted.refusal, admitted.refusal + "\n", Mark::Refused);
    return;
  }
  Fd upstream(connectTo(admitted.addresses));
  if (upstream.fd < 0) {
    answer(client, 502, "Bad Gateway", "could not connect to " + address->host + "\n",
           Mark::Unreached);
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

// Serves one connection on its own thread, or answers 503 at once when the cap is reached.
bool dispatch(int client, bool needsCredential) {
  std::atomic<int>& count = active[needsCredential ? 1 : 0];
  if (count.fetch_add(1) >= MAX_CONNECTIONS) {
    count.fetch_sub(1);
    static const std::string busy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
        "X-ReelKite-Unreached: 1\r\n\r\n";
    ::send(client, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(client);
    return false;
  }
  try {
    std::thread([client, needsCredential, &count] {
      serve(client, needsCredential);
      count.fetch_sub(1);
    }).detach();
  } catch (const std::exception&) {
    count.fetch_sub(1);
    ::close(client);
    return false;
  }
  return true;
}

void acceptLoop(int fd, bool needsCredential) {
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
    dispatch(client, needsCredential);
  }
}

struct Listener {
  std::string helperUrl;  // inside the helpers' network
  int hostPort = 0;       // on the machine's loopback, for the editor's own sessions
  std::string error;
};

Listener start() {
  const HelperNetwork network = openHelperNetwork();
  if (network.listener < 0) return {"", 0, network.error};
  const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (host < 0 || ::bind(host, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(host, 128) != 0 ||
      ::getsockname(host, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (host >= 0) ::close(host);
    return {"", 0, "the web address guard could not start"};
  }
  // Both live as long as the process: the helpers may be started by any run at any time.
  std::thread(acceptLoop, network.listener, false).detach();
  std::thread(acceptLoop, host, true).detach();
  return {"http://127.0.0.1:" + std::to_string(network.port), ntohs(addr.sin_port), ""};
}

const Listener& listener() {
  static std::once_flag once;
  static Listener l;
  std::call_once(once, [] { l = start(); });
  return l;
}

}  // namespace

std::string egressProxyUrl() {
  return listener().helperUrl;
}

std::string unavailableReason() {
  const std::string& why = listener().error;
  return why.empty() ? std::string("the web address guard could not start") : why;
}

namespace {

// Letters, digits and the marks of a name or an address literal ("a-b.example", "[fd00::5]").
bool isHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
         c == ':' || c == '[' || c == ']' || c == '%';
}

}  // namespace

std::optional<std::string> refusalIn(const std::string& text) {
  // A host never holds a blank, a quote or a bracket, so the sentence's words can be found
  // around it whatever the helper wrote before and after.
  const std::string refused = "refusing to open ";
  const std::string why = ": it is a loopback or private network address.";
  if (const auto at = text.find(refused); at != std::string::npos) {
    const auto end = text.find(why, at);
    if (end != std::string::npos && text.find_first_of(" \t\r\n", at + refused.size()) >= end)
      return text.substr(at, end + why.size() - at);
  }
  // The host runs as far as a host's characters go, and the sentence ends with its full stop;
  // helpers close their quotes and brackets right after it ("... www.youtube.com.>").
  const std::string unresolved = "could not resolve ";
  for (auto at = text.find(unresolved); at != std::string::npos;
       at = text.find(unresolved, at + 1)) {
    auto end = at + unresolved.size();
    while (end < text.size() && isHostChar(text[end])) ++end;
    if (end > at + unresolved.size() + 1 && text[end - 1] == '.') return text.substr(at, end - at);
  }
  return std::nullopt;
}

EgressSession::EgressSession() : token_(newToken()) {
  std::lock_guard lock(sessionsMu);
  sessions()[token_] = std::make_shared<RefusalBox>();
}

EgressSession::~EgressSession() {
  std::lock_guard lock(sessionsMu);
  sessions().erase(token_);
}

std::string EgressSession::proxyUrl() const {
  const Listener& l = listener();
  if (l.hostPort == 0) return {};
  return "http://rk:" + token_ + "@127.0.0.1:" + std::to_string(l.hostPort);
}

std::string EgressSession::refusal() const {
  std::shared_ptr<RefusalBox> box;
  {
    std::lock_guard lock(sessionsMu);
    box = sessions()[token_];
  }
  std::lock_guard lock(box->mu);
  return box->sentence;
}

}  // namespace rk::egress
