/*
 * Keeps the timeline listeners in one process-wide map and calls them directly from the emitter,
 * in the order they subscribed, since ids only grow.
 */
#include "edit/bus.h"

#include <map>

namespace rk::edit {

namespace {
std::map<std::uint64_t, TimelineListener>& listeners() {
  static std::map<std::uint64_t, TimelineListener> set;
  return set;
}
std::uint64_t nextId = 1;
}  // namespace

std::function<void()> onTimelineChange(TimelineListener listener) {
  const auto id = nextId++;
  listeners()[id] = std::move(listener);
  return [id] { listeners().erase(id); };
}

void emitTimelineChange(const timeline::Timeline& timeline, const std::string& source,
                        const std::string& projectDir, std::optional<bool> dirty) {
  const TimelineChange change{source, projectDir, dirty};
  // Looping over a copy lets a listener subscribe or unsubscribe during the call without breaking
  // the loop.
  const auto copy = listeners();
  for (const auto& [id, listener] : copy) {
    try {
      listener(timeline, change);
    } catch (...) {
    }
  }
}

}  // namespace rk::edit
