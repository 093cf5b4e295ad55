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
inline AbortSignalPtr makeAbortSignal() {
  return std::make_shared<AbortSignal>();
}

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

// Raised when either of two signals is (either may be null): a transfer that must end on the
// user's Stop and on the program's exit alike. Callbacks hold the combined signal itself, so a
// source firing on another thread while this object goes away is harmless.
class LinkedAbortSignal {
 public:
  LinkedAbortSignal(AbortSignal* first, AbortSignal* second)
      : combined_((first || second) ? std::make_shared<AbortSignal>() : nullptr),
        first_(first, relay(first)),
        second_(second, relay(second)) {}
  LinkedAbortSignal(const LinkedAbortSignal&) = delete;
  LinkedAbortSignal& operator=(const LinkedAbortSignal&) = delete;

  // Null when both sources are null.
  AbortSignal* get() const { return combined_.get(); }

 private:
  AbortSignal::Callback relay(AbortSignal* source) {
    if (!source) return {};
    return [combined = combined_, source] { combined->abort(source->reason()); };
  }

  std::shared_ptr<AbortSignal> combined_;
  AbortListener first_;
  AbortListener second_;
};

}  // namespace rk
