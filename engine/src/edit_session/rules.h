// The timeline rules the edit pipeline applies after every change: re-locking linked pairs,
// clamping values, validation and the mutation delta. They belong to the timeline library and are
// installed by default; tests replace them to provoke a refusal. An empty entry is a rule that
// does nothing (no notes, no errors, an empty delta).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model.h"

namespace rk::edit {

struct TimelineRules {
  // Re-locks linked audio and video after an edit.
  std::function<void(timeline::Timeline&)> normalizeLinks;
  // Clamps scalar values in place and answers one note per change.
  std::function<std::vector<std::string>(timeline::Timeline&)> clampValues;
  // Every rule the timeline breaks, one sentence each; empty when valid.
  std::function<std::vector<std::string>(const timeline::Timeline&)> validate;
  // The model-facing delta between two timelines: an object whose keys join the receipt.
  std::function<Json(const timeline::Timeline& before, const timeline::Timeline& after)> diff;
};

void installTimelineRules(TimelineRules rules);
const TimelineRules& timelineRules();
// Back to the timeline library's own rules.
void restoreTimelineRules();

}  // namespace rk::edit
