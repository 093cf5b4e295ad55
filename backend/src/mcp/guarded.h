// A value behind its own lock that remembers a failure: when an exception escapes while the lock
// is held, the value may be half-changed, so the lock counts as poisoned from then on and every
// later user skips the step that needed it instead of trusting the value.
#pragma once
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace rk::mcp {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(value) under the lock. Answers false (void fn) or nullopt when the lock is poisoned;
  // an exception thrown by fn poisons the lock and propagates.
  template <class Fn>
  auto with(Fn&& fn) {
    using R = std::invoke_result_t<Fn, T&>;
    std::lock_guard lock(mu_);
    if constexpr (std::is_void_v<R>) {
      if (poisoned_) return false;
      try {
        fn(value_);
      } catch (...) {
        poisoned_ = true;
        throw;
      }
      return true;
    } else {
      if (poisoned_) return std::optional<R>{};
      try {
        return std::optional<R>{fn(value_)};
      } catch (...) {
        poisoned_ = true;
        throw;
      }
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mu_);
    return poisoned_;
  }

 private:
  mutable std::mutex mu_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace rk::mcp
