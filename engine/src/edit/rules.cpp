/*
 * Keeps one process-wide set of timeline rules, empty until installed, and lends it by reference.
 */
#include "edit/rules.h"

namespace rk::edit {

namespace {
TimelineRules& slot() {
  static TimelineRules rules;
  return rules;
}
}  // namespace

void installTimelineRules(TimelineRules rules) {
  slot() = std::move(rules);
}
const TimelineRules& timelineRules() {
  return slot();
}

}  // namespace rk::edit
