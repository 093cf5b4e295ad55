/*
 * Starts a process-wide rule set from the timeline library's functions, lets a caller swap it
 * whole, and can put the defaults back.
 */
#include "edit_session/rules.h"

#include "timeline/clamp.h"
#include "timeline/shape.h"
#include "timeline/source_window.h"
#include "timeline/validate.h"

namespace rk::edit {

namespace {
TimelineRules defaults() {
  TimelineRules rules;
  rules.normalizeLinks = [](timeline::Timeline& t) { timeline::normalizeLinks(t); };
  rules.clampValues = [](timeline::Timeline& t) { return timeline::clampTimelineValues(t); };
  rules.validate = [](const timeline::Timeline& t) { return timeline::validateTimeline(t); };
  rules.diff = [](const timeline::Timeline& before, const timeline::Timeline& after) {
    return timeline::diffTimeline(before, after).toValue().json();
  };
  return rules;
}

TimelineRules& slot() {
  static TimelineRules rules = defaults();
  return rules;
}
}  // namespace

void installTimelineRules(TimelineRules rules) {
  // Entries left empty in the argument stay empty; they do not fall back to the defaults.
  slot() = std::move(rules);
}
const TimelineRules& timelineRules() {
  // The reference is to the shared slot, so a later install or restore changes what its holder
  // sees.
  return slot();
}
void restoreTimelineRules() {
  slot() = defaults();
}

}  // namespace rk::edit
