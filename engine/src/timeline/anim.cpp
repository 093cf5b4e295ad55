#include "timeline/anim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace rk::timeline {

namespace {

struct Key {
  double t = 0, v = 0;
  Ease ease = Ease::Linear;
};

double clamp01(double x) {
  return std::clamp(x, 0.0, 1.0);
}

// Steps 2 and 3 of sampling, over keys already known to be non-empty.
template <typename Keys, typename Get>
double sampleKeys(const Keys& keys, std::size_t n, double time, Get get) {
  Key first = get(keys, 0);
  if (time <= first.t) return first.v;
  Key last = get(keys, n - 1);
  if (time >= last.t) return last.v;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    Key a = get(keys, i);
    Key b = get(keys, i + 1);
    if (b.t <= time) continue;
    double span = b.t - a.t;
    double p = span == 0 ? 0 : clamp01((time - a.t) / span);
    return a.v + (b.v - a.v) * applyEase(a.ease, p);
  }
  return last.v;
}

std::string fixed6(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", x);
  return buf;
}

std::string easedText(Ease ease, const std::string& p) {
  switch (ease) {
    case Ease::Hold:
      return "0";
    case Ease::EaseIn:
      return "pow(" + p + ",2)";
    case Ease::EaseOut:
      return "(1-pow(1-" + p + ",2))";
    case Ease::EaseInOut:
      return "(pow(" + p + ",2)*(3-2*" + p + "))";
    case Ease::Linear:
      break;
  }
  return p;
}

// The value of the segment from key a to key b at `local`.
std::string segmentText(const CurveKey& a, const CurveKey& b, const std::string& local) {
  if (a.ease == Ease::Hold || a.v == b.v) return fixed6(a.v);
  const double dur = b.t - a.t == 0 ? 1e-6 : b.t - a.t;
  const std::string p = "clip((" + local + "-" + fixed6(a.t) + ")/" + fixed6(dur) + ",0,1)";
  return "(" + fixed6(a.v) + "+(" + fixed6(b.v - a.v) + ")*" + easedText(a.ease, p) + ")";
}

// The segment that holds `local`, among segments lo..hi (segment j runs from key j - 1 to key j):
// the first whose end edge lies after it, found by halving. `edges[j]` is the latest end edge of
// segments 1..j, so the edges only grow and one comparison splits the range.
std::string segmentTree(const std::vector<CurveKey>& keys, const std::vector<double>& edges,
                        std::size_t lo, std::size_t hi, const std::string& local) {
  if (lo == hi) return segmentText(keys[lo - 1], keys[lo], local);
  const std::size_t mid = (lo + hi + 1) / 2;
  return "if(lt(" + local + "," + fixed6(edges[mid - 1]) + ")," +
         segmentTree(keys, edges, lo, mid - 1, local) + "," +
         segmentTree(keys, edges, mid, hi, local) + ")";
}

}  // namespace

Ease easeOf(std::string_view name) {
  if (name == "hold") return Ease::Hold;
  if (name == "ease-in") return Ease::EaseIn;
  if (name == "ease-out") return Ease::EaseOut;
  if (name == "ease-in-out") return Ease::EaseInOut;
  return Ease::Linear;
}

Ease easeOf(const std::optional<std::string>& name) {
  return name ? easeOf(std::string_view(*name)) : Ease::Linear;
}

double applyEase(Ease ease, double p) {
  switch (ease) {
    case Ease::Hold:
      return 0;
    case Ease::EaseIn:
      return p * p;
    case Ease::EaseOut:
      return 1 - (1 - p) * (1 - p);
    case Ease::EaseInOut:
      return p * p * (3 - 2 * p);
    case Ease::Linear:
      break;
  }
  return p;
}

bool hasVal(const std::optional<Animatable>& value) {
  return value.has_value();
}

bool hasVal(const JsonValue& value) {
  return value.isNumber() || value.isArray();
}

double sampleAnim(const Animatable& value, double time, double fallback) {
  if (value.isConstant()) return value.constant();
  const auto& keys = value.keys();
  if (keys.empty()) return fallback;
  return sampleKeys(keys, keys.size(), time, [](const std::vector<Keyframe>& k, std::size_t i) {
    return Key{static_cast<double>(k[i].t), k[i].v, easeOf(k[i].ease)};
  });
}

double sampleAnim(const std::optional<Animatable>& value, double time, double fallback) {
  return value ? sampleAnim(*value, time, fallback) : fallback;
}

double sampleAnim(const JsonValue& value, double time, double fallback) {
  if (auto n = value.number()) return std::isnan(*n) ? fallback : *n;
  if (!value.isArray()) return fallback;
  std::vector<Key> keys;
  keys.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    JsonValue k = value.at(i);
    auto t = k.get("t").number();
    auto v = k.get("v").number();
    if (!t || !v) continue;
    JsonValue easeValue = k.get("ease");
    const std::string* ease = easeValue.string();
    keys.push_back({*t, *v, ease ? easeOf(std::string_view(*ease)) : Ease::Linear});
  }
  if (keys.empty()) return fallback;
  return sampleKeys(keys, keys.size(), time,
                    [](const std::vector<Key>& k, std::size_t i) { return k[i]; });
}

double fadeMul(double time, double length, double fadeIn, double fadeOut) {
  double m = 1;
  if (fadeIn > 0) m = std::min(m, clamp01(time / fadeIn));
  if (fadeOut > 0) m = std::min(m, clamp01((length - time) / fadeOut));
  return m;
}

std::string compileAnim(const Animatable& value, std::string_view variable, double offset) {
  if (value.isConstant()) return fixed6(value.constant());
  std::vector<CurveKey> keys;
  for (const Keyframe& k : value.keys())
    keys.push_back({static_cast<double>(k.t), k.v, easeOf(k.ease)});
  return compileKeys(keys, variable, offset);
}

std::string compileKeys(const std::vector<CurveKey>& keys, std::string_view variable, double offset,
                        double edgeLead) {
  if (keys.empty()) return fixed6(0);
  if (keys.size() == 1) return fixed6(keys[0].v);

  const std::string local = std::fabs(offset) < 1e-9
                                ? std::string(variable)
                                : "(" + std::string(variable) + "-" + fixed6(offset) + ")";
  const std::size_t n = keys.size();
  std::vector<double> edges(n);
  for (std::size_t j = 1; j < n; ++j)
    edges[j] = j == 1 ? keys[1].t - edgeLead : std::max(edges[j - 1], keys[j].t - edgeLead);
  // Up to and including the first key's time its value, from the last key's on the last value,
  // as sampling reads them; the first key's edge lies after its time by the lead, so that when
  // several keys share the first time, the sample on it still takes the first of them. A filter
  // evaluates its expression once before its first frame, with the time not a number: that takes
  // the last value too, as no comparison holds.
  return "if(lte(" + local + "," + fixed6(keys.front().t + edgeLead) + ")," +
         fixed6(keys.front().v) + ",if(lt(" + local + "," + fixed6(keys.back().t - edgeLead) +
         ")," + segmentTree(keys, edges, 1, n - 1, local) + "," + fixed6(keys.back().v) + "))";
}

}  // namespace rk::timeline
