// Cancellation passed down explicitly: a flag plus callbacks that fire once when it is raised.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace rk {

class AbortSignal {
 public:
  using Callback = std::function<void()>;
  using Token = std::uint64_t;

  AbortSignal() = default;
  AbortSignal(const AbortSignal&) = delete;
  AbortSignal& operator=(const AbortSignal&) = delete;

  bool aborted() const { return aborted_.load(std::memory_order_acquire); }
  std::string reason() const;

  // Raises the signal; callbacks run on the calling thread, each exactly once.
  void abort(std::string reason = "aborted");

  // Registers a callback. If the signal is already raised it runs at once and 0 is returned.
  Token onAbort(Callback cb);
  void removeListener(Token token);

 private:
  mutable std::mutex mu_;
  std::atomic<bool> aborted_{false};
  std::string reason_;
  Token next_ = 1;
  std::unordered_map<Token, Callback> callbacks_;
};

using AbortSignalPtr = std::shared_ptr<AbortSignal>;
inline AbortSignalPtr makeAbortSignal() { return std::make_shared<AbortSignal>(); }

// Removes its callback when it goes out of scope, so a finished task leaves no dangling hook.
class AbortListener {
 public:
  AbortListener(AbortSignal* signal, AbortSignal::Callback cb)
      : signal_(signal), token_(signal ? signal->onAbort(std::move(cb)) : 0) {}
  ~AbortListener() {
    if (signal_ && token_) signal_->removeListener(token_);
  }
  AbortListener(const AbortListener&) = delete;
  AbortListener& operator=(const AbortListener&) = delete;

 private:
  AbortSignal* signal_;
  AbortSignal::Token token_;
};

}  // namespace rk
