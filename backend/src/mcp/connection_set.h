// The connections the server is serving, across every run of it: the cap on connections served at
// once counts them all, so switching the server off and on again while connections are still
// being served does not make room for as many again; and the program's end cuts them and waits
// for their threads (a connection's thread emits into the editor's events, which must outlive
// it). A switch of the server to off leaves them alone (they run to completion); only the end
// closes the set.
#pragma once
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>

namespace rk::mcp {

class ConnectionSet {
 public:
  enum class Entry { Taken, Full, Closed };

  // Takes in a connection about to be served, by its descriptor, unless `cap` connections are
  // being served already or the set is closed (the connection is then refused or closed
  // unserved).
  Entry enter(int fd, std::size_t cap) {
    std::lock_guard lock(mu_);
    if (closed_) return Entry::Closed;
    if (fds_.size() >= cap) return Entry::Full;
    fds_.insert(fd);
    return Entry::Taken;
  }
  // Its serving has ended. Called before the descriptor is closed, so a cut never reaches a
  // number the system has given to another file since.
  void leave(int fd) {
    {
      std::lock_guard lock(mu_);
      fds_.erase(fd);
    }
    left_.notify_all();
  }

  // Closes the set: nothing more is taken in.
  void close() {
    std::lock_guard lock(mu_);
    closed_.store(true);
  }
  // Shuts every served connection down both ways: a thread reading the request or writing its
  // answer finds the connection ended at once.
  void cut() {
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Lock-free, so a relay may ask while it holds the lock of the pending replies.
  bool closed() const { return closed_.load(); }

  // Waits until no connection is being served, up to `within`; whether none is.
  bool waitUntilEmpty(std::chrono::milliseconds within) {
    std::unique_lock lock(mu_);
    return left_.wait_for(lock, within, [this] { return fds_.empty(); });
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return fds_.size();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable left_;
  std::set<int> fds_;
  std::atomic<bool> closed_{false};
};

}  // namespace rk::mcp
