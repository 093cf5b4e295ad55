// The engine's execution model: one editor thread that owns all engine state, and a worker pool
// for blocking work whose results are awaited back on the editor thread.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace rk {

namespace asio = boost::asio;
template <class T = void>
using Task = asio::awaitable<T>;

// The editor thread: one io_context run by one dedicated thread (or by a test's own thread).
class EditorThread {
 public:
  EditorThread();
  ~EditorThread();
  EditorThread(const EditorThread&) = delete;
  EditorThread& operator=(const EditorThread&) = delete;

  // Starts the dedicated thread. Tests may instead drive context() themselves.
  void start();
  // Stops the loop and joins the thread; pending handlers are dropped.
  void stop();

  asio::io_context& context() { return ctx_; }
  asio::any_io_executor executor() { return ctx_.get_executor(); }
  bool isCurrent() const { return ctx_.get_executor().running_in_this_thread(); }

 private:
  mutable asio::io_context ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

// Runs the loop until it is stopped; a handler's escaping exception is reported on standard error
// and the loop goes on (named in the report).
void runGuarded(asio::io_context& ctx, const char* loopName);

// The cores this process may run on (its CPU affinity, as taskset or a container sets it), at
// least one.
unsigned usableCores();

// Runs fn on the editor thread from any thread (fire and forget).
template <class Fn>
void postToEditor(EditorThread& editor, Fn&& fn) {
  asio::post(editor.context(), std::forward<Fn>(fn));
}

// Runs fn on the editor thread and hands its result (or exception) to the calling thread.
// Never call this from the editor thread itself: it would wait on itself.
template <class Fn>
auto callOnEditor(EditorThread& editor, Fn&& fn) -> std::future<std::invoke_result_t<Fn>> {
  using R = std::invoke_result_t<Fn>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  asio::post(editor.context(), [promise, fn = std::forward<Fn>(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future;
}

// Starts a coroutine on the editor thread; an exception that escapes it is swallowed after being
// passed to onError (when given), so one failing task never brings the loop down.
template <class Awaitable>
void spawnOnEditor(asio::any_io_executor ex, Awaitable&& task,
                   std::function<void(std::exception_ptr)> onError = {}) {
  asio::co_spawn(ex, std::forward<Awaitable>(task), [onError](std::exception_ptr e) {
    if (e && onError) onError(e);
  });
}

// Blocking work runs here. offload() suspends the calling coroutine, runs fn on a worker and
// resumes the coroutine on its own executor with the result or the exception.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads = defaultThreads());
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  static std::size_t defaultThreads();
  asio::thread_pool& pool() { return pool_; }
  void join();

  template <class Fn>
  auto offload(Fn fn) -> Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    auto home = co_await asio::this_coro::executor;
    if constexpr (std::is_void_v<R>) {
      // The operation is built in its own statement: GCC 12 can destroy temporaries of a
      // co_await expression twice.
      auto op = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
          [this, home, &fn](auto handler) {
            asio::post(pool_, [home, fn = std::move(fn), handler = std::move(handler)]() mutable {
              std::exception_ptr error;
              try {
                fn();
              } catch (...) {
                error = std::current_exception();
              }
              asio::post(home, [handler = std::move(handler), error]() mutable { handler(error); });
            });
          },
          asio::use_awaitable);
      co_await std::move(op);
    } else {
      auto op = asio::async_initiate<decltype(asio::use_awaitable),
                                     void(std::exception_ptr, std::optional<R>)>(
          [this, home, &fn](auto handler) {
            asio::post(pool_, [home, fn = std::move(fn), handler = std::move(handler)]() mutable {
              std::exception_ptr error;
              std::optional<R> value;
              try {
                value.emplace(fn());
              } catch (...) {
                error = std::current_exception();
              }
              asio::post(home,
                         [handler = std::move(handler), error, value = std::move(value)]() mutable {
                           handler(error, std::move(value));
                         });
            });
          },
          asio::use_awaitable);
      std::optional<R> out = co_await std::move(op);
      co_return std::move(*out);
    }
  }

 private:
  asio::thread_pool pool_;
};

}  // namespace rk
