// A single-use channel carrying one JSON value from whoever answers a relayed request (the page's
// reply, or a cancellation) to the connection thread waiting for it. Sending never blocks; only
// the first value sent is kept, later ones are discarded.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/json.h"

namespace rk::mcp {

class ReplyChannel {
 public:
  // Answers false when a value was already sent.
  bool send(Json value) {
    {
      std::lock_guard lock(mu_);
      if (value_) return false;
      value_ = std::move(value);
    }
    ready_.notify_all();
    return true;
  }

  // Waits up to `wait` for the value; nullopt when none came in time.
  std::optional<Json> receive(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    ready_.wait_for(lock, wait, [this] { return value_.has_value(); });
    return std::move(value_);
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::optional<Json> value_;
};

using ReplySender = std::shared_ptr<ReplyChannel>;

}  // namespace rk::mcp
