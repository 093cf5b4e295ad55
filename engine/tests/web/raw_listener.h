// A TCP listener on 127.0.0.1 that counts the connections made to it and answers nothing: the
// stand-in for a local service or a camera that a fetch must never reach. A connection counts
// once its handshake is done (it waits in the backlog), so counting after the call is exact.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rk::testing {

class RawListener {
 public:
  RawListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RawListener() { ::close(fd_); }
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  unsigned short port() const { return port_; }
  // Every connection made so far.
  int connections() {
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ++connections_;
      ::close(c);
    }
    return connections_;
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
  int connections_ = 0;
};

}  // namespace rk::testing
