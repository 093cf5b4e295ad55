/*
 * Holds the table of effects and colour adjustments with their parameter limits, and turns loosely
 * written requests into values checked against it. The table is built on first use and only read
 * afterwards, so lookups can hand out pointers into it. resolveEffect finds the entry for a type
 * and kind, rejects unknown parameters, then fills, converts and clamps the rest; resolveGrade
 * treats a flat set of colour knobs similarly but adds no defaults. Both report a refusal as an
 * empty result with a sentence saying why, for the caller to pass on.
 */
#include "timeline/effect_registry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "timeline/custom_filter.h"
#include "timeline/frames.h"

namespace rk::timeline {

namespace {

// The limits are inclusive and are applied by clamping, not by refusing. A null default, as for
// glow's `opacity`, means the parameter is left out unless someone gives it.
EffectParam num(std::string_view key, std::optional<double> lo, std::optional<double> hi,
                JsonValue def) {
  return {key, "number", lo, hi, std::move(def), false};
}
// Without a default, an omitted text stays out of the result, so a `custom` effect lacking `expr`
// is refused as one that would render nothing.
EffectParam text(std::string_view key, JsonValue def = {}) {
  return {key, "string", std::nullopt, std::nullopt, std::move(def), false};
}
EffectParam colour(std::string_view key, JsonValue def) {
  return {key, "string", std::nullopt, std::nullopt, std::move(def), true};
}
EffectParam list(std::string_view key) {
  return {key, "array", std::nullopt, std::nullopt, JsonValue(), false};
}

// An id is unique only within its kind: `denoise` appears under video with `strength` and under
// audio with `reduction_db`. Keys of the "color" entries must differ across all of those entries,
// because findKnob searches them as one flat set and takes the first match.
EffectRegistry buildRegistry() {
  JsonValue none;
  return {{
      {"blur", "Blur", "Blur & Sharpen", "video", {num("radius", 0, 50, 8)}},
      {"sharpen", "Sharpen", "Blur & Sharpen", "video", {num("sharpness", 0, 3, 1)}},
      {"motion", "Motion Blur", "Blur & Sharpen", "video", {num("frames", 2, 12, 3)}},
      {"denoise", "Denoise", "Noise & Grain", "video", {num("strength", 0, 20, 4)}},
      {"grain", "Film Grain", "Noise & Grain", "video", {num("grain", 0, 100, 15)}},
      {"vignette", "Vignette", "Stylize", "video", {num("vignette", 0, 1, 0.3)}},
      {"glow",
       "Glow",
       "Stylize",
       "video",
       {num("intensity", 0, 100, 25), num("opacity", 0, 1, none)}},
      {"clarity",
       "Clarity & Dehaze",
       "Detail",
       "video",
       {num("clarity", -1, 1, 0.3), num("dehaze", -1, 1, 0)}},
      {"chroma",
       "Chroma Key",
       "Keying",
       "video",
       {colour("color", "#00FF00"), num("similarity", 0, 1, 0.3), num("blend", 0, 1, 0.1)}},
      {"custom", "Custom Filter", "Utility", "video", {text("expr")}},
      {"denoise",
       "Noise Reduction",
       "Noise Reduction",
       "audio",
       {num("reduction_db", 0.01, 97, 12)}},
      {"eq", "EQ", "Filter and EQ", "audio", {num("bass", -20, 20, 0), num("treble", -20, 20, 0)}},
      {"compressor",
       "Compressor",
       "Amplitude and Compression",
       "audio",
       {num("threshold", -60, 0, -18), num("ratio", 1, 20, 4)}},
      {"reverb", "Reverb", "Reverb", "audio", {num("room", 0, 1, 0.3)}},
      {"pan", "Pan", "Stereo Imagery", "audio", {num("balance", -1, 1, 0)}},
      {"loudnorm", "Loudness", "Amplitude and Compression", "audio", {num("target", -70, -5, -14)}},
      {"primaries",
       "Primaries",
       "Primaries",
       "color",
       {num("exposure", -3, 3, 0), num("brightness", -1, 1, 0), num("contrast", 0, 3, 1),
        num("saturation", 0, 3, 1), num("gamma", 0.1, 3, 1), num("vibrance", -2, 2, 0),
        num("temperature", 1000, 40000, 6500), num("tint", -1, 1, 0)}},
      {"levels",
       "Levels",
       "Levels",
       "color",
       {num("highlights", -1, 1, 0), num("shadows", -1, 1, 0), num("blacks", -1, 1, 0),
        num("whites", -1, 1, 0)}},
      {"wheels",
       "Colour Wheels",
       "Colour wheels",
       "color",
       {num("shadowsHue", 0, 360, 0), num("shadowsAmount", 0, 1, 0),
        num("shadowsLum", -0.5, 0.5, 0), num("midsHue", 0, 360, 0), num("midsAmount", 0, 1, 0),
        num("midsGamma", 0.5, 2, 1), num("highsHue", 0, 360, 0), num("highsAmount", 0, 1, 0),
        num("highsGain", 0.5, 1.5, 1)}},
      {"curves",
       "Tone Curves",
       "Curves",
       "color",
       {list("masterCurve"), list("redCurve"), list("greenCurve"), list("blueCurve")}},
      {"lut", "LUT", "LUT", "color", {text("lut")}},
  }};
}

std::string joinKeys(const std::vector<std::string_view>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + std::string(keys[i]);
  return out;
}

std::string quotedList(const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", '" : "'") + keys[i] + "'";
  return out;
}

std::string paramKeys(const EffectDef& def) {
  std::vector<std::string_view> keys;
  for (const auto& p : def.params) keys.push_back(p.key);
  return keys.empty() ? "(none)" : joinKeys(keys);
}

// A value that reads as a finite number: a number, or a text holding only a decimal number.
std::optional<double> finiteNumber(const JsonValue& v) {
  // A number that is not finite is refused at once.
  if (auto n = v.number()) return std::isfinite(*n) ? n : std::nullopt;
  if (const std::string* s = v.string()) {
    std::string_view t = *s;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    // from_chars does not accept a leading plus sign, so it is removed first: " +5 " reads as 5.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double x = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), x);
    // The whole text must be consumed: "12px" stops at the "p" and is refused. The finite test is
    // still needed because from_chars also reads "inf" and "nan".
    if (!t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(x))
      return x;
  }
  return std::nullopt;
}

// A missing limit leaves that side open. For blur's radius, limited to 0 to 50, 80 becomes 50 and
// -3 becomes 0.
double clampTo(double x, const EffectParam& p) {
  if (p.minimum) x = std::max(x, *p.minimum);
  if (p.maximum) x = std::min(x, *p.maximum);
  return x;
}

JsonValue numberValue(double x) {
  // Whole values are stored as integers, 8.0 as 8. Below 2^53 the conversion is exact.
  if (std::trunc(x) == x && std::fabs(x) < 9007199254740992.0)
    return JsonValue(static_cast<long long>(x));
  return JsonValue(x);
}

std::string textOf(const JsonValue& v) {
  if (const std::string* s = v.string()) return *s;
  if (auto n = v.number()) return formatNumber(*n);
  return v.dump();
}

std::string colourRefusal(std::string_view name, const JsonValue& got) {
  return std::string(name) + " must be a hex colour as #RRGGBB or #RGB, such as #00FF00 (got " +
         got.dump() + ")";
}

const EffectParam* findKnob(std::string_view key) {
  for (const EffectDef& def : effectRegistry().effects)
    if (def.kind == "color")
      for (const EffectParam& p : def.params)
        if (p.key == key) return &p;
  return nullptr;
}

}  // namespace

// A function-local static is initialized once, even with several threads calling, and lives until
// the program ends; pointers from findEffect and findKnob stay valid that long.
const EffectRegistry& effectRegistry() {
  static const EffectRegistry registry = buildRegistry();
  return registry;
}

// Every clip kind other than "audio" takes the video effects. "color" is never returned, so those
// entries are reached through the grade functions or by asking for that kind directly.
std::string_view kindForClip(std::string_view clipKind) {
  return clipKind == "audio" ? "audio" : "video";
}

// Both arguments are needed to tell the two `denoise` entries apart. Null when the pair is not in
// the table.
const EffectDef* findEffect(std::string_view type, std::string_view kind) {
  for (const EffectDef& def : effectRegistry().effects)
    if (def.id == type && def.kind == kind) return &def;
  return nullptr;
}

std::vector<std::string> typesFor(std::string_view kind) {
  std::vector<std::string> ids;
  for (const EffectDef& def : effectRegistry().effects)
    if (def.kind == kind) ids.emplace_back(def.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Keeps the table's order, unlike typesFor, which sorts its names.
const std::vector<std::string>& colorKnobs() {
  static const std::vector<std::string> knobs = [] {
    std::vector<std::string> out;
    for (const EffectDef& def : effectRegistry().effects)
      if (def.kind == "color")
        for (const EffectParam& p : def.params) out.emplace_back(p.key);
    return out;
  }();
  return knobs;
}

// Brings the accepted spellings to one form, "#RRGGBB" in capitals: "0f0" and "#0f0" both become
// "#00FF00". The leading "#" is optional; any other length or a character that is not a hex digit
// gives nothing.
std::optional<std::string> normalizeHexColour(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 3 && text.size() != 6) return std::nullopt;
  std::string out = "#";
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out += up;
    // In the short form each digit stands for a pair, so it is written twice.
    if (text.size() == 3) out += up;
  }
  return out;
}

// Produces a complete effect from a partial request. `previous` supplies only parameters, never
// its type or its enabled state, and its type is not compared, so the caller should pass an effect
// of the same type.
EffectResolution resolveEffect(const JsonValue& authored, std::string_view kind,
                               const Effect* previous) {
  std::string type = textOf(authored.get("type"));
  if (authored.get("type").isNull()) type.clear();
  const EffectDef* def = findEffect(type, kind);
  if (!def) {
    std::string ids;
    for (const auto& id : typesFor(kind)) ids += (ids.empty() ? "" : ", ") + id;
    return {std::nullopt, "unknown " + std::string(kind) + " effect '" + type + "'. Valid " +
                              std::string(kind) + " effects: " + ids};
  }

  JsonValue given = authored.get("params");
  // Parameters that are not an object count as none given, leaving carried values and defaults to
  // fill in.
  if (!given.isObject()) given = JsonValue();
  JsonValue carried;
  if (previous && previous->params && previous->params->isObject()) carried = *previous->params;

  // Gathers every unknown name so that one refusal lists them all. Only the request is checked; a
  // carried key the table does not know is dropped, because the loop below visits the table's
  // parameters alone.
  std::vector<std::string> unknown;
  if (given.isObject())
    for (const std::string& key : given.keys()) {
      bool known = std::any_of(def->params.begin(), def->params.end(),
                               [&](const EffectParam& p) { return p.key == key; });
      if (!known) unknown.push_back(key);
    }
  if (!unknown.empty())
    return {std::nullopt, type + " does not take " + quotedList(unknown) +
                              ". Its params are: " + paramKeys(*def)};

  JsonValue params = JsonValue::object();
  bool rendersSomething = false;
  for (const EffectParam& p : def->params) {
    std::string key(p.key);
    // The request wins over the previous effect, which wins over the default. With a previous blur
    // radius of 20, a request without a radius yields 20, not the default 8; a null radius does
    // the same, so null does not reset a value.
    JsonValue value = given.get(key);
    if (value.isNull()) value = carried.get(key);
    if (value.isNull()) value = p.defaultValue;
    if (value.isNull()) continue;
    if (p.type == "number") {
      auto n = finiteNumber(value);
      if (!n)
        return {std::nullopt, type + "." + key + " must be a number (got " + value.dump() + ")"};
      double clamped = clampTo(*n, p);
      // Tested after clamping. A blur radius of -3 clamps to 0 and the effect is refused, while an
      // eq with bass 3 and treble 0 passes, since one value other than zero is enough.
      if (clamped != 0) rendersSomething = true;
      params.set(key, numberValue(clamped));
    } else if (p.colour) {
      auto hex = value.string() ? normalizeHexColour(*value.string()) : std::nullopt;
      if (!hex) return {std::nullopt, colourRefusal(type + "." + key, value)};
      rendersSomething = true;
      params.set(key, *hex);
    } else if (p.type == "string") {
      std::string s = textOf(value);
      // An empty text skips the filter check and is refused further down as rendering nothing,
      // which gives the more useful message.
      if (type == "custom" && !s.empty())
        if (auto refusal = customFilterRefusal(s)) return {std::nullopt, *refusal};
      if (!s.empty()) rendersSomething = true;
      params.set(key, s);
    } else {
      // Lists such as the tone curves are stored as given, and their presence alone counts as
      // rendering something.
      rendersSomething = true;
      params.set(key, value);
    }
  }
  if (params.empty() || !rendersSomething)
    return {std::nullopt, type + " would render nothing. Give it a value (" + paramKeys(*def) +
                              "), or use remove:[\"" + type +
                              "\"] / enabled:false to turn it off."};

  Effect effect;
  effect.type = type;
  effect.params = params;
  // Only an explicit false is recorded; true, or no value, leaves the field unset.
  if (auto enabled = authored.get("enabled").boolean(); enabled && !*enabled)
    effect.enabled = false;
  return {effect, ""};
}

// Returns only the knobs named in the patch, so the result can be laid over an existing grade
// without touching the others. A patch that is not an object gives an empty grade, not a refusal.
GradeResolution resolveGrade(const JsonValue& patch) {
  if (!patch.isObject()) return {JsonValue::object(), ""};
  std::vector<std::string> unknown;
  for (const std::string& key : patch.keys())
    if (!findKnob(key)) unknown.push_back(key);
  if (!unknown.empty()) {
    std::string knobs;
    for (const auto& k : colorKnobs()) knobs += (knobs.empty() ? "" : ", ") + k;
    return {std::nullopt, "unknown colour knob " + quotedList(unknown) + ". Valid knobs: " + knobs};
  }
  JsonValue grade = JsonValue::object();
  for (const std::string& key : patch.keys()) {
    // The dereference cannot meet a null: the check above has returned already if any key was
    // unknown.
    const EffectParam& knob = *findKnob(key);
    JsonValue value = patch.get(key);
    // A null is passed through: overlaying it on a grade removes that knob.
    if (knob.type == "number" && !value.isNull()) {
      auto n = finiteNumber(value);
      if (!n) return {std::nullopt, key + " must be a number (got " + value.dump() + ")"};
      grade.set(key, numberValue(clampTo(*n, knob)));
    } else if (knob.colour && !value.isNull()) {
      auto hex = value.string() ? normalizeHexColour(*value.string()) : std::nullopt;
      if (!hex) return {std::nullopt, colourRefusal(key, value)};
      grade.set(key, *hex);
    } else {
      // Nulls, the LUT text and the curve lists arrive here and are kept without conversion.
      grade.set(key, value);
    }
  }
  return {grade, ""};
}

}  // namespace rk::timeline
