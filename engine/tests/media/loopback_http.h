// A small HTTP/1.1 server on 127.0.0.1 for the test's own downloads: each route writes its raw
// answer to the connection. One connection at a time, closed after each answer.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace rk::testing {

// The constructor binds a socket and starts a thread running serve(), which reads a request, looks
// its path up in routes_ and hands the socket to the matching route. Register routes before the
// first request for them: the map is read on the server thread without a lock.
class LoopbackHttp {
 public:
  using Route = std::function<void(int fd)>;

  LoopbackHttp() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 8);
    // The address was bound with port 0, so the kernel picked a free port; it is read back here
    // for url().
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    // Set before the shutdown, which wakes a blocked accept4 with an error so that serve() returns
    // and the join can finish.
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
  }

  void route(const std::string& path, Route r) { routes_[path] = std::move(r); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Writes everything; false once the peer has gone.
  static bool send(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      // May send only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
      // error return instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  static Route body(const std::string& bytes, const std::string& type = "video/mp4") {
    // Captured by value, because the route runs later on the server thread, after the arguments
    // are gone.
    return [bytes, type](int fd) {
      send(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                   std::to_string(bytes.size()) + "\r\nConnection: close\r\n\r\n" + bytes);
    };
  }
  static Route redirect(const std::string& location) {
    return [location](int fd) {
      send(fd, "HTTP/1.1 302 Found\r\nLocation: " + location +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    };
  }
  static Route status(int code) {
    return [code](int fd) {
      send(fd, "HTTP/1.1 " + std::to_string(code) +
                   " Nope\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope");
    };
  }

 private:
  void serve() {
    while (!stop_) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      // The blank line ending the headers may arrive split over several reads, so the whole text
      // is searched each time.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const auto sp1 = request.find(' ');
      const auto sp2 = request.find(' ', sp1 + 1);
      // For "GET /a.mp4 HTTP/1.1" the spaces are at 3 and 10, giving six characters from 4:
      // "/a.mp4". A query string stays part of the key.
      const std::string path =
          sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      auto it = routes_.find(path);
      if (it != routes_.end()) {
        it->second(fd);
      } else {
        status(404)(fd);
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  int listen_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::map<std::string, Route> routes_;
  std::thread thread_;
};

}  // namespace rk::testing
