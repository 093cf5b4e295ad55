// Editing animation curves: the inspector's stopwatch, the keyframe lane, the stage overlay and the
// volume band all change curves through these. Every function takes a time in frames relative to
// the clip and rounds it to a whole frame; every result is sorted with one key per frame.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "timeline/model.h"

namespace rk::timeline {

bool isAnimated(const std::optional<Animatable>& value);

// Sorted by t with one key per t; the last of several keys given for one t wins.
//   keys 5(v1) 3(v2) 5(v3) -> 3(v2) 5(v3)
std::vector<Keyframe> normalizeKeyframes(std::vector<Keyframe> keys);

// A curve from a constant: a list is returned unchanged, anything else becomes one key at the time
// holding the constant (the fallback when there is none).
Animatable toKeyframes(const std::optional<Animatable>& value, double time, double fallback = 0);

// The curve sampled at the time: switching animation off keeps what shows there.
double toConstant(const std::optional<Animatable>& value, double time, double fallback = 0);

// Sets the key at the time. A constant first becomes a one-key curve at the time, which the new
// key then replaces:   0.8 ; upsert(12.4, 0.2) -> [{t 12, v 0.2}]
// The new key carries `ease` only when one is given.
Animatable upsertKeyframe(const std::optional<Animatable>& value, double time, double v,
                          const std::optional<std::string>& ease = std::nullopt);

// The curve without the key at the time. The last remaining key is never removed (a curve is never
// empty; toConstant de-animates), and a constant or absent value is returned unchanged.
std::optional<Animatable> removeKeyframe(const std::optional<Animatable>& value, double time);

std::optional<Keyframe> keyframeAt(const std::optional<Animatable>& value, double time);
// The nearest key time strictly after, or strictly before, the time.
std::optional<Frame> nextKeyframeTime(const std::optional<Animatable>& value, double time);
std::optional<Frame> prevKeyframeTime(const std::optional<Animatable>& value, double time);

// The sorted union of the key times of every given curve, each once.
std::vector<Frame> keyframeTimes(const std::vector<std::optional<Animatable>>& values);

}  // namespace rk::timeline
