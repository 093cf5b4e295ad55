#include "lib/runtime.h"

#include <algorithm>

namespace rk {

EditorThread::EditorThread() : work_(asio::make_work_guard(ctx_)) {}

EditorThread::~EditorThread() { stop(); }

void EditorThread::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { ctx_.run(); });
}

void EditorThread::stop() {
  work_.reset();
  ctx_.stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

WorkerPool::WorkerPool(std::size_t threads) : pool_(threads) {}

WorkerPool::~WorkerPool() { join(); }

std::size_t WorkerPool::defaultThreads() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

void WorkerPool::join() {
  pool_.stop();
  pool_.join();
}

}  // namespace rk
