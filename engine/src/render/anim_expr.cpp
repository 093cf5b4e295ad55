/*
 * Reads a stored property, either a plain number or a list of keys, and samples it, measures it or
 * turns it into an expression string. What counts as a usable key is decided in one place, keysOf.
 * The two public compile functions share one body and differ only in how far each key's edge is
 * moved ahead; they hand filtered, scaled keys to the timeline's compiler, while sampling hands
 * over the stored value itself.
 */
#include "render/anim_expr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "render/json_read.h"
#include "timeline/anim.h"
#include "timeline/json_value.h"

namespace rk::render {

namespace tl = rk::timeline;

namespace {

struct Key {
  double t, v;
  tl::Ease ease;
};

std::string fixed6(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", x);
  return buf;
}

// A key without a numeric t or v is dropped, and one without an ease reads as linear. List order
// is kept; nothing is sorted by time.
std::vector<Key> keysOf(const Json& list) {
  std::vector<Key> keys;
  for (const Json& k : list) {
    auto t = numberAt(k, "t"), v = numberAt(k, "v");
    if (!t || !v) continue;
    const std::string* e = textAt(k, "ease");
    keys.push_back({*t, *v, e ? tl::easeOf(std::string_view(*e)) : tl::Ease::Linear});
  }
  return keys;
}

}  // namespace

// A list without a usable key animates nothing: it reads as the property's constant fallback.
bool isKeyframed(const Json& value) {
  return value.is_array() && !keysOf(value).empty();
}

double sampleCurve(const Json& value, double time, double fallback) {
  if (value.is_null() || (value.is_array() && !isKeyframed(value))) return fallback;
  return tl::sampleAnim(tl::JsonValue(value), time, fallback);
}

std::optional<KeySpan> keySpan(const Json& value) {
  std::vector<Key> keys = value.is_array() ? keysOf(value) : std::vector<Key>{};
  if (keys.empty()) return std::nullopt;
  return KeySpan{keys.front().t, keys.front().v, keys.back().t, keys.back().v};
}

double curveMax(const Json& value, double fallback) {
  if (auto n = numberOf(value)) return *n;
  std::vector<Key> keys = value.is_array() ? keysOf(value) : std::vector<Key>{};
  if (keys.empty()) return fallback;
  // Starting from the first key rather than 0 gives the true maximum of a curve whose values are
  // all negative.
  double top = keys.front().v;
  for (const Key& k : keys) top = std::max(top, k.v);
  return top;
}

namespace {

std::string compileCurveLed(const Json& value, std::string_view variable, double offset,
                            double scale, double fallback, double edgeLead) {
  if (auto n = numberOf(value)) return fixed6(*n * scale);
  if (!value.is_array()) return fixed6(fallback * scale);
  std::vector<Key> keys = keysOf(value);
  if (keys.empty()) return fixed6(fallback * scale);
  std::vector<tl::CurveKey> scaled;
  for (const Key& k : keys) scaled.push_back({k.t, k.v * scale, k.ease});
  return tl::compileKeys(scaled, variable, offset, edgeLead);
}

}  // namespace

std::string compileCurve(const Json& value, std::string_view variable, double offset, double scale,
                         double fallback) {
  return compileCurveLed(value, variable, offset, scale, fallback, 0);
}

std::string compileFrameCurve(const Json& value, std::string_view variable, double offset, int fps,
                              double scale, double fallback) {
  // At 30 fps the lead is 0.5 / 30 = 0.016667 s. The lower bound of 1 keeps a rate of 0 from
  // dividing by zero.
  return compileCurveLed(value, variable, offset, scale, fallback, 0.5 / std::max(1, fps));
}

}  // namespace rk::render
