/*
 * Builds the two parts of a delta by comparing JSON values and by gathering list entries.
 * ListItems holds one open run of old indices, which is written out before a changed entry and
 * when the list is taken, so items stay in order.
 */
#include "lib/json_delta.h"

#include <utility>

namespace rk {

Json objectDelta(const Json& before, const Json& after, const char* skip) {
  Json keys = Json::object();
  Json drop = Json::array();
  if (after.is_object()) {
    for (auto it = after.begin(); it != after.end(); ++it) {
      if (skip && it.key() == skip) continue;
      auto old = before.is_object() ? before.find(it.key()) : before.end();
      if (!before.is_object() || old == before.end() || *old != it.value())
        keys[it.key()] = it.value();
    }
  }
  if (before.is_object()) {
    for (auto it = before.begin(); it != before.end(); ++it) {
      if (skip && it.key() == skip) continue;
      if (!after.is_object() || !after.contains(it.key())) drop.push_back(it.key());
    }
  }
  return Json{{"keys", std::move(keys)}, {"drop", std::move(drop)}};
}

// Calls same(3), same(4), changed(e), same(5) and then take() give [[3,5], e, [5,6]].
void ListItems::same(std::size_t oldIndex) {
  if (runStart_ != runEnd_ && oldIndex == runEnd_) {
    ++runEnd_;
    return;
  }
  closeRun();
  runStart_ = oldIndex;
  runEnd_ = oldIndex + 1;
}

void ListItems::changed(const Json& entry) {
  closeRun();
  items_.push_back(entry);
}

Json ListItems::take() {
  closeRun();
  // Leaves an empty array behind, so the object can gather another list.
  return std::exchange(items_, Json::array());
}

void ListItems::closeRun() {
  if (runStart_ != runEnd_) items_.push_back(Json::array({runStart_, runEnd_}));
  runStart_ = runEnd_ = 0;
}

}  // namespace rk
