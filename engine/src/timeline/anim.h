// Animation curves: what an animatable value is at a moment, the fade envelope, and the same curve
// compiled into an expression for the encoder, so the preview and the export agree frame for frame.
//
// A curve is a constant or a list of keys sorted by time. Between two keys the ease named on the
// first key shapes the progress p (0..1):
//   hold 0 (a step) | ease-in p^2 | ease-out 1-(1-p)^2 | ease-in-out p^2(3-2p) | linear, other: p
// Every ease is monotonic and values hold flat outside the keys, so a curve's extremes lie on keys.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

enum class Ease { Linear, Hold, EaseIn, EaseOut, EaseInOut };

// The ease a key names; absent or unknown text reads as linear.
Ease easeOf(const std::optional<std::string>& name);
Ease easeOf(std::string_view name);
// The eased progress for p in 0..1.
double applyEase(Ease ease, double p);

// True for a number or a list; absent and null read as not set (typed parameters send explicit
// nulls for "unset").
bool hasVal(const std::optional<Animatable>& value);
bool hasVal(const JsonValue& value);

// The value at a clip-relative time, in the same unit as the keys (frames in the document). An
// absent value or an empty list gives the fallback.
double sampleAnim(const Animatable& value, double time, double fallback = 0);
double sampleAnim(const std::optional<Animatable>& value, double time, double fallback = 0);
// The same over a stored value (a number or a list of {t, v, ease}), such as the seconds view;
// keys without numeric t and v are skipped.
double sampleAnim(const JsonValue& value, double time, double fallback = 0);

// The fade envelope, 0..1: a linear ramp over the first `fadeIn` and the last `fadeOut` of
// `length`, all four in one unit.
double fadeMul(double time, double length, double fadeIn, double fadeOut);

// An encoder expression for a constant or a keyframe list, in `variable` shifted by `offset`
// (the local time is variable - offset), that gives what sampling gives at every time. Every
// number has exactly six decimals. An empty list compiles to 0.
//   keys (0, 0, ease-in), (2, 1); variable t:
//   if(lte(t,0.000000),0.000000,if(lt(t,2.000000),(0.000000+(1.000000)*pow(clip((t-0.000000)
//   /2.000000,0,1),2)),1.000000))
// Between the first and the last key, the segment holding the time is found by halving the keys
// ("if(lt(t,<a key's time>),<earlier half>,<later half>)"), so the expression's depth grows with
// the logarithm of the key count: ffmpeg's parser refuses nesting past about a hundred levels,
// which one level per key would reach below a hundred keys. A held segment, or one between equal
// values, is its first value.
std::string compileAnim(const Animatable& value, std::string_view variable, double offset = 0);

// One key of a curve in whatever units its caller works in (frames or seconds, any value scale).
struct CurveKey {
  double t = 0, v = 0;
  Ease ease = Ease::Linear;
};
// The expression of a key list in the form above; the one compiler behind compileAnim and the
// export's seconds-view curves. An empty list compiles to 0. `edgeLead` moves the edge where one
// key's segment gives way to the next that much earlier, and the one up to which the first key's
// value holds that much later: a caller whose samples fall on frames passes half a frame, so that
// the sample on a key's frame reads as sampling reads that frame however the key's time rounds
// when written (a continuous curve meets the next segment at its key, so only a hold, or keys
// sharing a time, change).
std::string compileKeys(const std::vector<CurveKey>& keys, std::string_view variable,
                        double offset = 0, double edgeLead = 0);

}  // namespace rk::timeline
