// The registry of every effect and colour-grade knob with its parameters, ranges and defaults,
// and the resolvers that turn what a caller authored into the stored form once: a stored effect is
// always complete enough to render, and an effect that would render nothing is never stored.
//
// Stored forms: an effect entry {type, params, enabled: false only when off}, at most one per type
// in a stack; a grade {knob: value}, where an absent knob means "don't touch".
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

struct EffectParam {
  std::string_view key;
  std::string_view type;  // "number", "string" or "array"
  std::optional<double> minimum, maximum;
  JsonValue defaultValue;  // null: left out unless given
  bool colour = false;     // a "#RRGGBB" text
};

struct EffectDef {
  std::string_view id;  // the `type` a clip stores; unique within its kind
  std::string_view display;
  std::string_view category;
  std::string_view kind;  // "video", "audio" or "color"
  std::vector<EffectParam> params;
};

struct EffectRegistry {
  std::vector<EffectDef> effects;
};

const EffectRegistry& effectRegistry();

// "audio" for an audio clip, "video" for every other kind.
std::string_view kindForClip(std::string_view clipKind);
const EffectDef* findEffect(std::string_view type, std::string_view kind);
// The ids of a kind, sorted.
std::vector<std::string> typesFor(std::string_view kind);
// The keys of every colour-kind parameter, in registry order (26 knobs).
const std::vector<std::string>& colorKnobs();

struct EffectResolution {
  std::optional<Effect> effect;
  std::string error;
};

// Resolves an authored entry {type, params?, enabled?} of a kind against the entry of the same
// type already on the clip (a partial update keeps what it does not mention). Numbers are clamped
// into range; colours must be #RGB or #RRGGBB and are stored as "#RRGGBB".
EffectResolution resolveEffect(const JsonValue& authored, std::string_view kind,
                               const Effect* previous);

struct GradeResolution {
  std::optional<JsonValue> grade;
  std::string error;
};

// Checks and clamps a grade patch {knob: value}; unknown knobs are refused, nothing is added.
GradeResolution resolveGrade(const JsonValue& patch);

// "#RRGGBB" (upper case) from "#RGB", "#RRGGBB", "RGB" or "RRGGBB"; nothing for anything else.
std::optional<std::string> normalizeHexColour(std::string_view text);

}  // namespace rk::timeline
