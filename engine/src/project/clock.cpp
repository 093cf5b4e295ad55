/*
 * Stamps times from the system clock but runs callbacks on steady timers, so adjusting the system
 * time does not move a pending callback.
 */
#include "project/clock.h"

#include <chrono>

namespace rk::project {

std::int64_t AsioClock::nowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Clock::TimerId AsioClock::callAfter(std::int64_t ms, std::function<void()> fn) {
  const TimerId id = next_++;
  auto timer = std::make_shared<asio::steady_timer>(ex_, std::chrono::milliseconds(ms));
  timers_[id] = timer;
  timer->async_wait([this, id, timer, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (ec) return;  // cancelled
    // Leaves the table before fn runs, so fn may cancel its own spent id without effect.
    timers_.erase(id);
    fn();
  });
  return id;
}

void AsioClock::cancel(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->cancel();
  timers_.erase(it);
}

}  // namespace rk::project
