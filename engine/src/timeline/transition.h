// Transitions: an incoming blend from the previous clip on the same track, stored on the incoming
// clip as `transition_in` {kind, duration, expr?} and made at render time, centred on the cut:
//
//        prev |==========|                        blend window for duration d:
//        clip            |==========|             [tin - d/2, tin + d/2]
//                   [....^....]                   first half: the incoming clip's first frame
//                       tin                       holds; second half: the outgoing clip's last
//
// Setting, resizing or removing a transition never moves a clip.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

inline constexpr std::array<std::string_view, 7> TRANSITION_KINDS = {
    "crossfade", "dip-to-black", "dip-to-white", "whip", "wipe-l", "wipe-r", "custom"};
inline constexpr std::array<std::string_view, 7> TRANSITION_LABELS = {
    "Crossfade", "Dip to black", "Dip to white", "Whip",
    "Wipe left", "Wipe right",   "Custom (expr)"};

// The dropdown label of a kind; "" for a kind outside the list.
std::string_view transitionLabel(std::string_view kind);

struct TransitionIn {
  std::string kind;
  double duration = 0;  // frames in the document, seconds in the seconds view
  std::optional<std::string> expr;
};

// The clip's transition, or nothing when absent, with an empty kind, or a duration that is not a
// finite number above 0. `expr` only when it is non-empty text.
std::optional<TransitionIn> parseTransitionIn(const Clip& clip);

// The blend factor at `rel`, measured from the window's start (rel = time - (tin - d/2)) in the
// transition's own unit: rel / d clamped to 0..1; nothing without a transition, with d <= 0, or
// outside 0..d.
std::optional<double> transitionProgress(const std::optional<TransitionIn>& transition, double rel);

// Sets or clears a clip's incoming transition.
//   args {clip_id, transition_in: {kind, duration, expr?} | null}
//   before: |A      |B      |     after: |A      |B      |   (B.transition_in = {crossfade, 13})
// The duration is rounded to frames and may not exceed either clip's length. Returns
// {clip_id, kind, duration} or {clip_id, removed: true}. Refuses with OpError.
JsonValue setTransition(Timeline& timeline, const JsonValue& args);

}  // namespace rk::timeline
