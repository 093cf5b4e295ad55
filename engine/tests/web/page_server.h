// Pages for the browser helper on 127.0.0.1: one thread per connection, because a browser opens
// speculative connections that may never send a request and must not hold up the real ones.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace rk::testing {

class PageServer {
 public:
  PageServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    accept_.join();
    std::lock_guard lock(mu_);
    for (auto& t : connections_) t.join();
  }

  // An HTML page at an exact path (without query or fragment), answered with `status`.
  void page(const std::string& path, const std::string& html,
            const std::string& status = "200 OK") {
    std::lock_guard lock(mu_);
    pages_[path] = {status, html};
  }
  // A 302 from `path` to `location`.
  void redirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(mu_);
    redirects_[path] = location;
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  unsigned short port() const { return port_; }
  // Whether any request for the path (query left out) arrived.
  bool requested(const std::string& path) {
    std::lock_guard lock(mu_);
    for (const auto& p : requested_) {
      if (p == path) return true;
    }
    return false;
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      connections_.emplace_back([this, fd] { answer(fd); });
    }
  }
  void answer(int fd) {
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const auto sp1 = request.find(' ');
    const auto sp2 = request.find(' ', sp1 + 1);
    std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
    path = path.substr(0, path.find('?'));
    std::string body;
    std::string pageStatus;
    bool found = false;
    std::string location;
    {
      std::lock_guard lock(mu_);
      if (!request.empty()) requested_.push_back(path);
      if (auto r = redirects_.find(path); r != redirects_.end()) location = r->second;
      auto it = pages_.find(path);
      if (it != pages_.end()) {
        std::tie(pageStatus, body) = it->second;
        found = true;
      }
    }
    if (!request.empty()) {
      const std::string status = !location.empty() ? "HTTP/1.1 302 Found\r\nLocation: " + location
                                 : found           ? "HTTP/1.1 " + pageStatus
                                                   : "HTTP/1.1 404 Not Found";
      if (!location.empty()) body.clear();
      const std::string head =
          status + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n";
      const std::string all = head + body;
      std::size_t off = 0;
      while (off < all.size()) {
        const ssize_t n = ::send(fd, all.data() + off, all.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  int listen_ = -1;
  unsigned short port_ = 0;
  std::thread accept_;
  std::mutex mu_;
  std::map<std::string, std::pair<std::string, std::string>> pages_;  // status, body
  std::map<std::string, std::string> redirects_;
  std::vector<std::string> requested_;
  std::vector<std::thread> connections_;
};

}  // namespace rk::testing
