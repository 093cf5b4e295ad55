/*
 * One thread drains a mutex-guarded queue that post() fills from other threads or from running
 * work.
 */
#include "lib/commands/serial_loop.h"

namespace rk::host::commands {

// thread_ is declared last, so the queue, mutex and flag exist before run() touches them.
SerialLoop::SerialLoop() : thread_([this] { run(); }) {}

SerialLoop::~SerialLoop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SerialLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

std::function<void(std::function<void()>)> SerialLoop::executor() {
  return [this](std::function<void()> work) { post(std::move(work)); };
}

void SerialLoop::run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping alone doesn't end the loop; remaining work runs first.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace rk::host::commands
