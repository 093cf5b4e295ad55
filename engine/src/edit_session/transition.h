// The one pipeline every timeline change runs through: mutate a private copy, canonicalise, clamp,
// validate, and describe the change in a receipt. Pure: no files, no history.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "timeline/model.h"

namespace rk::edit {

using timeline::Timeline;

// Changes the given private copy in place; may answer facts that join the receipt; refuses by
// throwing OpError, whose message becomes the failure text.
using Mutate = std::function<std::optional<Json>(Timeline&)>;

struct TimelineTransitionResult {
  bool ok = false;
  // When ok: the changed timeline (the given one is the state before).
  Timeline next;
  Json receipt;
  // When refused.
  std::string error;
  std::vector<std::string> validationErrors;
};

// Runs the pipeline on a copy; the given timeline is untouched. OpError becomes a refusal; any
// other exception propagates.
TimelineTransitionResult applyTimelineTransition(const Timeline& timeline, const std::string& label,
                                                 const Mutate& mutate);

// Canonicalises in place and answers the clamp notes. In order: a track without `z` gets its
// index; each track's clips sorted by timeline_in (absent counts as 0, ties keep their order);
// linked pairs re-locked; values clamped; source_out derived. Idempotent.
std::vector<std::string> normalizeTimeline(Timeline& timeline);

// Fills `units` and track `z`, canonicalises, and answers the validation errors (empty = valid).
std::vector<std::string> canonicalizeAndValidate(Timeline& timeline);

// A clip that has a window and neither loops nor stretches plays
//   source_out = source_in + (timeline_out - timeline_in) x speed
// rounded to the nearest frame, halves up; speed 1 when absent, 0 or not a number.
void deriveSourceOut(Timeline& timeline);

// "a; b; c" of the first three errors.
std::string firstErrors(const std::vector<std::string>& errors, std::size_t count = 3);

}  // namespace rk::edit
