/*
 * Sets the transition at a clip's start, reads it back and measures progress through it.
 * setTransition stores a whole number of frames after checking it against the clip and the one
 * before it in time. parseTransitionIn turns the stored optional fields into a complete value or
 * nothing, and transitionProgress takes either.
 */
#include "timeline/transition.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/text.h"
#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/structure.h"

namespace rk::timeline {

namespace {

// Gives the result an integer frame count; the cast drops any fraction, so the caller rounds
// first.
JsonValue frameValue(double x) {
  return JsonValue(static_cast<long long>(x));
}

// An id that is not a string is looked up by its JSON text, and a null one as the empty id.
std::string idArgument(const JsonValue& v) {
  if (const std::string* s = v.string()) return *s;
  if (v.isNull()) return "";
  return v.dump();
}

}  // namespace

std::string_view transitionLabel(std::string_view kind) {
  // Kinds and labels are paired by index, so both arrays must keep the same order; an unknown kind
  // gets an empty label.
  for (std::size_t i = 0; i < TRANSITION_KINDS.size(); ++i)
    if (TRANSITION_KINDS[i] == kind) return TRANSITION_LABELS[i];
  return {};
}

std::optional<TransitionIn> parseTransitionIn(const Clip& clip) {
  if (!clip.transition_in) return std::nullopt;
  const Transition& t = *clip.transition_in;
  if (!t.kind || t.kind->empty()) return std::nullopt;
  if (!t.duration || !std::isfinite(*t.duration) || *t.duration <= 0) return std::nullopt;
  TransitionIn parsed{*t.kind, *t.duration, std::nullopt};
  if (t.expr && !t.expr->empty()) parsed.expr = *t.expr;
  return parsed;
}

std::optional<double> transitionProgress(const std::optional<TransitionIn>& transition,
                                         double rel) {
  if (!transition) return std::nullopt;
  double d = transition->duration;
  // Written as a negated comparison so that a NaN duration is refused too. Both ends count as
  // inside: with duration 10, rel 0 gives 0, rel 5 gives 0.5 and rel 10 gives 1.
  if (!(d > 0) || rel < 0 || rel > d) return std::nullopt;
  return std::clamp(rel / d, 0.0, 1.0);
}

JsonValue setTransition(Timeline& timeline, const JsonValue& args) {
  std::string clipId = idArgument(args.get("clip_id"));
  TrackClip found = requireClip(timeline, clipId);
  Track& track = *found.track;
  std::size_t index = track.clips.indexOf(found.clip);

  // Read only: the neighbours are not written, so they stay shared with the state before.
  const ClipList& clips = track.clips;
  // Sorts indices rather than clips, so the preceding clip is found by time while the track's own
  // order stays as it is. Equal starts keep list order, and a missing start counts as 0.
  std::vector<std::size_t> order(clips.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return clips[a].timeline_in.value_or(0) < clips[b].timeline_in.value_or(0);
  });
  auto pos = std::find(order.begin(), order.end(), index) - order.begin();
  if (pos == 0) throw OpError("a transition needs a preceding clip on the same track");
  const Clip& previous = clips[order[pos - 1]];
  Clip& clip = track.clips[index];

  JsonValue wanted = args.get("transition_in");
  JsonValue result = JsonValue::object();
  result.set("clip_id", clipId);
  // Removal comes after the lock and preceding-clip checks, so both apply to it as well.
  if (wanted.isNull()) {
    clip.transition_in.reset();
    result.set("removed", true);
    return result;
  }

  std::string kind;
  JsonValue kindValue = wanted.get("kind"), exprValue = wanted.get("expr");
  if (const std::string* s = kindValue.string())
    kind = *s;
  else if (!kindValue.isNull())
    kind = kindValue.dump();
  double duration = 0;
  // Rounded before the checks below, so 0.4 becomes 0 and is refused; a missing or non-finite
  // duration stays 0 and ends the same way.
  if (auto n = wanted.get("duration").number(); n && std::isfinite(*n)) duration = roundHalfUp(*n);
  if (kind.empty() || duration <= 0)
    throw OpError("transition_in needs a non-empty kind and duration > 0");
  // The shorter clip sets the limit: next to a 12-frame clip, a 30-frame one can take 12 frames at
  // most.
  if (duration > static_cast<double>(clip.length()) ||
      duration > static_cast<double>(previous.length()))
    throw OpError("transition duration can't exceed either clip's length");

  Transition stored;
  stored.kind = kind;
  stored.duration = duration;
  if (const std::string* e = exprValue.string()) {
    std::string expr = std::string(trimAsciiSpace(*e));
    if (!expr.empty()) stored.expr = expr;
  }
  // Replaces the whole transition, so an earlier expression does not survive when the new one is
  // absent or blank.
  clip.transition_in = stored;
  result.set("kind", kind);
  result.set("duration", frameValue(duration));
  return result;
}

}  // namespace rk::timeline
