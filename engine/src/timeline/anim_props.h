// The properties of a clip that can animate, where each lives on the clip, and path access that
// keeps every sibling along the path when one value is written.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

struct AnimProp {
  std::string_view path;   // dotted path on the clip
  std::string_view label;  // shown in the inspector and the keyframe lane
  std::string_view group;  // orders the keyframe lane: transform, video, audio
  double fallback;         // the value when absent, and where a new curve starts
  std::optional<double> min, max;
  double step;  // one increment of a scrub or drag
};

inline constexpr std::array<AnimProp, 8> ANIM_PROPS = {{
    {"transform.position.x", "Position X", "transform", 0.5, std::nullopt, std::nullopt, 0.005},
    {"transform.position.y", "Position Y", "transform", 0.5, std::nullopt, std::nullopt, 0.005},
    {"transform.scale", "Scale", "transform", 1, 0.0, std::nullopt, 0.01},
    {"transform.scale_x", "Scale X", "transform", 1, 0.0, std::nullopt, 0.01},
    {"transform.scale_y", "Scale Y", "transform", 1, 0.0, std::nullopt, 0.01},
    {"rotate", "Rotation", "transform", 0, std::nullopt, std::nullopt, 0.5},
    {"opacity", "Opacity", "video", 1, 0.0, 1.0, 0.01},
    {"volume", "Volume", "audio", 1, 0.0, 2.0, 0.01},
}};

extern const std::map<std::string_view, const AnimProp*, std::less<>> ANIM_PROP_BY_PATH;

// Audio clips animate only their volume; every other kind animates everything but volume.
std::vector<const AnimProp*> animPropsFor(std::string_view clipKind);

// The stored value at a dotted path; nothing when a step is missing or not a record.
std::optional<JsonValue> readAnim(const Clip& clip, std::string_view path);

// The property patch that writes `value` at the path, keeping every sibling along the way. Only
// the top-level key is returned, to be applied as a clip property patch:
//   clip.transform = {position {x 0.5, y 0.7}, fit "cover"}; writeAnim(clip,
//   "transform.position.x", 0.3) -> {transform: {position: {x 0.3, y 0.7}, fit "cover"}}
JsonValue writeAnim(const Clip& clip, std::string_view path, const JsonValue& value);

// The typed field behind one of the animatable paths; null when the path is not one of them or a
// record on the way is absent.
const std::optional<Animatable>* animField(const Clip& clip, std::string_view path);
std::optional<Animatable>* animField(Clip& clip, std::string_view path);

}  // namespace rk::timeline
