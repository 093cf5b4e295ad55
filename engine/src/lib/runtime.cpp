#include "lib/runtime.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace rk {

EditorThread::EditorThread() : work_(asio::make_work_guard(ctx_)) {}

EditorThread::~EditorThread() {
  stop();
}

void runGuarded(asio::io_context& ctx, const char* loopName) {
  // A handler that throws (a fault no caller caught) is reported and the loop goes on: one bad
  // command or event never ends the program.
  for (;;) {
    try {
      ctx.run();
      return;
    } catch (const std::exception& e) {
      std::cerr << "reelkite: a fault on the " << loopName << " thread was caught: " << e.what()
                << std::endl;
    } catch (...) {
      std::cerr << "reelkite: a fault on the " << loopName << " thread was caught" << std::endl;
    }
  }
}

void EditorThread::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { runGuarded(ctx_, "editor"); });
}

void EditorThread::stop() {
  work_.reset();
  ctx_.stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(std::size_t threads) : pool_(threads) {}

WorkerPool::~WorkerPool() {
  join();
}

std::size_t WorkerPool::defaultThreads() {
  // RK_WORKER_THREADS pins the size: the suites run the program with one or two workers, so a
  // task that parks a worker while it waits on other work of the pool shows up as a hang at once
  // rather than only on a small machine.
  if (const char* pinned = std::getenv("RK_WORKER_THREADS")) {
    const long n = std::strtol(pinned, nullptr, 10);
    if (n >= 1 && n <= 64) return static_cast<std::size_t>(n);
  }
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

void WorkerPool::join() {
  pool_.stop();
  pool_.join();
}

}  // namespace rk
