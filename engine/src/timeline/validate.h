// Validation: the structure, timing and overlap checks every stored timeline passes. It answers a
// list of plain sentences, empty when the timeline is valid; it never changes the timeline and
// never throws. Timing is compared in seconds with a tolerance of TOL; messages print frames.
#pragma once
#include <string>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

inline constexpr double TOL = 0.05;  // seconds

std::vector<std::string> validateTimeline(const Timeline& timeline);
// The same checks on a stored document, including the shapes the typed model cannot hold (a
// timeline, track or clip that is not an object, tracks or clips that are not a list).
std::vector<std::string> validateTimelineValue(const JsonValue& document);

}  // namespace rk::timeline
