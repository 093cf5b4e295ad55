// Animation curves of the seconds view compiled into encoder expressions. The typed model keeps
// keyframe times in whole frames; the render side works on the seconds view, where a key's time is
// a fraction of a second, so it reads the stored form and hands its keys to the timeline's own
// compiler, so preview and export sample one curve.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace rk::render {

// A number or a keyframe list {t, v, ease} in `variable` shifted by `offset`, every value times
// `scale`; an absent value, or a list without a usable key, compiles to fallback x scale.
std::string compileCurve(const Json& value, std::string_view variable, double offset,
                         double scale = 1, double fallback = 0);
// The same for a picture's property, sampled at the canvas's frames: each key's edge lies half a
// frame before its frame, so a hold switches on the key's own frame (frame_time.h).
std::string compileFrameCurve(const Json& value, std::string_view variable, double offset, int fps,
                              double scale = 1, double fallback = 0);

// The value at a clip-relative time in seconds (a number, or a keyframe list sampled).
double sampleCurve(const Json& value, double time, double fallback);

// The largest value a number or keyframe list takes (fallback when it has none).
double curveMax(const Json& value, double fallback);

// The first and last keys of a keyframe list, in list order (the order the compiled expression
// reads them in), or nothing for a value without keys.
struct KeySpan {
  double firstT = 0, firstV = 0, lastT = 0, lastV = 0;
};
std::optional<KeySpan> keySpan(const Json& value);

// A list holding at least one key with a numeric t and v.
bool isKeyframed(const Json& value);

}  // namespace rk::render
