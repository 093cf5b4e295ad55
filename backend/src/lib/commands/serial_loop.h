// A plain loop thread that runs posted work one piece at a time, in order: the "main thread" of
// the inline host commands when there is no GTK main loop (tests, --no-window).
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace rk::host::commands {

class SerialLoop {
 public:
  SerialLoop();
  // Runs the work already posted, then ends the thread.
  ~SerialLoop();
  SerialLoop(const SerialLoop&) = delete;
  SerialLoop& operator=(const SerialLoop&) = delete;

  void post(std::function<void()> work);
  // An executor for HostCommandContext; valid while the loop lives.
  std::function<void(std::function<void()>)> executor();
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace rk::host::commands
