/*
 * Runs a change against a copy of a timeline and hands back either the changed copy with a receipt
 * or a refusal with its errors. The copy is mutated, normalised and validated in that order, so
 * validation sees sorted tracks and derived source ends. The link, clamp, validate and diff steps
 * are hooks taken from timelineRules(), and a hook that is not set is skipped. The normalising
 * steps also serve callers that hold a timeline of their own and want it changed in place.
 */
#include "edit_session/transition.h"

#include <algorithm>
#include <cmath>

#include "edit_session/rules.h"
#include "lib/errors.h"
#include "timeline/frames.h"

namespace rk::edit {

std::string firstErrors(const std::vector<std::string>& errors, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < errors.size() && i < count; ++i) {
    if (i) out += "; ";
    out += errors[i];
  }
  return out;
}

void deriveSourceOut(Timeline& timeline) {
  for (auto& track : timeline.tracks) {
    // Read first and write only what differs: a track whose clips already agree stays shared.
    const timeline::ClipList& clips = track.clips;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      const auto& clip = clips[i];
      // Without a start and a full window there is nothing to compute from, and a clip that fills
      // its slot keeps the source_out it has.
      if (!clip.source_in || !clip.timeline_in || !clip.timeline_out || clip.fillsSlot()) continue;
      double speed = clip.speed.value_or(1.0);
      if (!std::isfinite(speed) || speed == 0) speed = 1.0;
      const double played = static_cast<double>(*clip.timeline_out - *clip.timeline_in) * speed;
      // With source_in 10, a window of 0 to 25 and speed 1.5, 37.5 frames are played; adding 0.5
      // and flooring gives 38, so source_out is 48.
      const timeline::Frame out =
          *clip.source_in + static_cast<timeline::Frame>(std::floor(played + 0.5));
      if (clip.source_out != out) track.clips[i].source_out = out;
    }
  }
}

namespace {

timeline::Frame startOf(const timeline::Clip& clip) {
  return clip.timeline_in.value_or(0);
}

// A stable sort by start. The list reorders its stored clips without copying them, and a track
// already in order stays shared.
void sortByStart(timeline::ClipList& list) {
  list.stableSort(
      [](const timeline::Clip& a, const timeline::Clip& b) { return startOf(a) < startOf(b); });
}

}  // namespace

std::vector<std::string> normalizeTimeline(Timeline& timeline) {
  for (std::size_t i = 0; i < timeline.tracks.size(); ++i) {
    auto& track = timeline.tracks[i];
    if (!track.z) track.z = static_cast<double>(i);
    sortByStart(track.clips);
  }
  const auto& rules = timelineRules();
  if (rules.normalizeLinks) rules.normalizeLinks(timeline);
  std::vector<std::string> notes;
  if (rules.clampValues) notes = rules.clampValues(timeline);
  // Comes last so that source_out follows the windows and speeds the link and clamp hooks leave
  // behind.
  deriveSourceOut(timeline);
  return notes;
}

std::vector<std::string> canonicalizeAndValidate(Timeline& timeline) {
  if (!timeline.units) timeline.units = "frames";
  // The clamp notes are dropped here; the caller gets validation errors only.
  normalizeTimeline(timeline);
  const auto& rules = timelineRules();
  // With no validate hook the answer is an empty list, which reads as valid.
  return rules.validate ? rules.validate(timeline) : std::vector<std::string>{};
}

TimelineTransitionResult applyTimelineTransition(const Timeline& timeline, const std::string& label,
                                                 const Mutate& mutate) {
  TimelineTransitionResult result;
  // The given timeline stays untouched, so it serves as the "before" of the diff without a copy.
  Timeline next = timeline;
  if (!next.units) next.units = "frames";

  std::optional<Json> facts;
  try {
    // Ids the change draws are new to this timeline and to each other.
    timeline::IdsInUse ids(next);
    // Only an OpError thrown by the mutation becomes a refusal; the normalising and rule calls
    // below stand outside the try, so whatever they throw reaches the caller.
    facts = mutate(next);
  } catch (const OpError& e) {
    result.error = e.what();
    return result;
  }

  const auto notes = normalizeTimeline(next);
  const auto& rules = timelineRules();
  std::vector<std::string> errors;
  if (rules.validate) errors = rules.validate(next);
  if (!errors.empty()) {
    result.error =
        label + ": rejected by validation; timeline left unchanged — " + firstErrors(errors);
    // The list is capped at 20 while the text above quotes three, so 25 errors give three in the
    // message and 20 in validationErrors. The min keeps resize from padding a shorter list with
    // empty strings.
    errors.resize(std::min<std::size_t>(errors.size(), 20));
    result.validationErrors = std::move(errors);
    return result;
  }

  Json receipt = Json::object();
  receipt["ok"] = true;
  receipt["op"] = label;
  // Order matters from here on, as a later write replaces an earlier one with the same key: facts
  // over the fields above, diff members over facts, and the clamp notes last.
  if (facts && facts->is_object()) {
    for (const auto& [key, value] : facts->items()) receipt[key] = value;
  }
  if (rules.diff) {
    Json delta = rules.diff(timeline, next);
    if (delta.is_object()) {
      for (const auto& [key, value] : delta.items()) receipt[key] = value;
    }
  }
  if (!notes.empty()) receipt["clamped"] = notes;

  result.ok = true;
  result.next = std::move(next);
  result.receipt = std::move(receipt);
  return result;
}

}  // namespace rk::edit
