// An eager result to await. The project layer's "at once" operations (submit a change, start a
// close, take a lock) change their state in a plain call and hand back a Future; whoever awaits it
// is resumed through a post to its own executor, never inline inside the settling call.
//
// Everything here is touched on the editor thread only.
#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/runtime.h"

namespace rk::project {

// The value of a Future that carries none.
struct Unit {};

template <class T>
struct FutureState {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  std::vector<std::function<void()>> waiters;

  void settle() {
    done = true;
    auto ws = std::move(waiters);
    waiters.clear();
    for (auto& w : ws) w();
  }
};

template <class T>
class Future {
 public:
  Future() = default;
  explicit Future(std::shared_ptr<FutureState<T>> s) : s_(std::move(s)) {}

  bool valid() const { return s_ != nullptr; }
  // The same pending outcome (not merely an equal value).
  bool sameAs(const Future& other) const { return s_ == other.s_; }
  bool ready() const { return s_ && s_->done; }
  bool failed() const { return ready() && s_->error != nullptr; }
  std::exception_ptr error() const { return s_ ? s_->error : nullptr; }
  // The settled value; rethrows a failure. Only after ready().
  const T& get() const {
    if (s_->error) std::rethrow_exception(s_->error);
    return *s_->value;
  }

  // Calls fn once settled: later, or at once when it already is.
  void onSettled(std::function<void()> fn) const {
    if (s_->done) {
      fn();
    } else {
      s_->waiters.push_back(std::move(fn));
    }
  }

  // Suspends until settled and answers a copy of the value (or rethrows). The state is taken now,
  // not when the task first runs, so `auto w = makeFuture().wait(); co_await std::move(w);` is
  // safe although the Future it was called on is gone by then.
  Task<T> wait() const { return waitOn(s_); }

 private:
  static Task<T> waitOn(std::shared_ptr<FutureState<T>> s) {
    if (!s->done) {
      // The initiation and the operation are built in statements of their own: GCC 12 can
      // destroy temporaries of a co_await expression twice, which here released the state's
      // last owner while the waiter still used it.
      auto initiation = [s](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        s->waiters.push_back([ex, h] { asio::post(ex, [h]() mutable { (*h)(); }); });
      };
      auto op = asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                            asio::use_awaitable);
      co_await std::move(op);
    }
    if (s->error) std::rethrow_exception(s->error);
    co_return *s->value;
  }

  std::shared_ptr<FutureState<T>> s_;
};

template <class T>
class Promise {
 public:
  Promise() : s_(std::make_shared<FutureState<T>>()) {}
  Future<T> future() const { return Future<T>(s_); }
  bool settled() const { return s_->done; }
  // A second settlement is ignored: the first outcome stands.
  void resolve(T value) {
    if (s_->done) return;
    s_->value.emplace(std::move(value));
    s_->settle();
  }
  void reject(std::exception_ptr error) {
    if (s_->done) return;
    s_->error = error;
    s_->settle();
  }

 private:
  std::shared_ptr<FutureState<T>> s_;
};

template <class T>
Future<T> resolvedFuture(T value) {
  Promise<T> p;
  p.resolve(std::move(value));
  return p.future();
}

// Starts a coroutine now and hands back its outcome as a Future.
template <class T>
Future<T> spawnFuture(asio::any_io_executor ex, Task<T> task) {
  Promise<T> p;
  auto f = p.future();
  asio::co_spawn(ex, std::move(task), [p](std::exception_ptr e, T value) mutable {
    if (e) {
      p.reject(e);
    } else {
      p.resolve(std::move(value));
    }
  });
  return f;
}

inline Future<Unit> spawnFuture(asio::any_io_executor ex, Task<void> task) {
  Promise<Unit> p;
  auto f = p.future();
  asio::co_spawn(ex, std::move(task), [p](std::exception_ptr e) mutable {
    if (e) {
      p.reject(e);
    } else {
      p.resolve(Unit{});
    }
  });
  return f;
}

// A Future that settles once every one of the given ones has (successfully or not).
template <class T>
Future<Unit> whenAllSettled(const std::vector<Future<T>>& futures) {
  Promise<Unit> p;
  auto left = std::make_shared<std::size_t>(futures.size());
  if (futures.empty()) p.resolve(Unit{});
  for (const auto& f : futures) {
    f.onSettled([p, left]() mutable {
      if (--*left == 0) p.resolve(Unit{});
    });
  }
  return p.future();
}

}  // namespace rk::project
