// Clamping: out-of-range scalar settings are pulled back to the nearest bound instead of refused,
// and every change is said in a note ("opacity 1.5->1"). Keyframe lists and values of the wrong
// type are left for validation and rendering.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "timeline/model.h"

namespace rk::timeline {

// Clamps one clip in place; `length` (frames) bounds the fades when known.
std::vector<std::string> clampClipValues(Clip& clip, std::optional<double> length);
// Clamps every clip; each note is prefixed "<track id>.clips[<index>]: ".
std::vector<std::string> clampTimelineValues(Timeline& timeline);
// A fade length bounded to 0..max(0, length); fractions stay.
double clampFadeFrames(double frames, double length);

}  // namespace rk::timeline
