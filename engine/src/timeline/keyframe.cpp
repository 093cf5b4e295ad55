/*
 * Edits animation curves as values: each function reads an optional curve and returns a new one, a
 * key or key times, leaving its input alone. keysOf tells a key list from a constant or absent
 * value, and wholeFrame puts the time on the integer grid that keys use, so lookups can compare
 * frames exactly. The edits sort their own output because an incoming list may be unsorted.
 */
#include "timeline/keyframe.h"

#include <algorithm>
#include <set>

#include "timeline/anim.h"
#include "timeline/frames.h"

namespace rk::timeline {

namespace {

Frame wholeFrame(double time) {
  return static_cast<Frame>(roundHalfUp(time));
}

// Null for both an absent and a constant value. Otherwise the pointer leads into `value` and must
// not outlive it.
const std::vector<Keyframe>* keysOf(const std::optional<Animatable>& value) {
  return value && !value->isConstant() ? &value->keys() : nullptr;
}

}  // namespace

bool isAnimated(const std::optional<Animatable>& value) {
  return keysOf(value) != nullptr;
}

std::vector<Keyframe> normalizeKeyframes(std::vector<Keyframe> keys) {
  // A stable sort keeps the given order within one t, so the last given is the last of its run.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
  std::vector<Keyframe> out;
  out.reserve(keys.size());
  for (auto& k : keys) {
    // After the sort equal times are neighbours, so comparing with the last kept key is enough.
    // 5(v1) 3(v2) 5(v3) sorts to 3(v2) 5(v1) 5(v3), then v3 overwrites v1.
    if (!out.empty() && out.back().t == k.t)
      out.back() = std::move(k);
    else
      out.push_back(std::move(k));
  }
  return out;
}

Animatable toKeyframes(const std::optional<Animatable>& value, double time, double fallback) {
  if (keysOf(value)) return *value;
  Keyframe k;
  k.t = wholeFrame(time);
  k.v = value ? value->constant() : fallback;
  return Animatable(std::vector<Keyframe>{k});
}

double toConstant(const std::optional<Animatable>& value, double time, double fallback) {
  return sampleAnim(value, static_cast<double>(wholeFrame(time)), fallback);
}

Animatable upsertKeyframe(const std::optional<Animatable>& value, double time, double v,
                          const std::optional<std::string>& ease) {
  Frame t = wholeFrame(time);
  // Passing the rounded t puts the key made from a constant exactly on t, where the next step
  // removes it.
  std::vector<Keyframe> keys = toKeyframes(value, static_cast<double>(t), v).keys();
  // The old key goes whole, with its ease and extra; to keep the ease a caller must pass it in.
  std::erase_if(keys, [t](const Keyframe& k) { return k.t == t; });
  Keyframe added;
  added.t = t;
  added.v = v;
  added.ease = ease;
  keys.push_back(std::move(added));
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
  return Animatable(std::move(keys));
}

std::optional<Animatable> removeKeyframe(const std::optional<Animatable>& value, double time) {
  const auto* keys = keysOf(value);
  if (!keys) return value;
  Frame t = wholeFrame(time);
  std::vector<Keyframe> rest = *keys;
  std::erase_if(rest, [t](const Keyframe& k) { return k.t == t; });
  // `rest` is a copy, so the untouched curve can still be returned when every key lay on t.
  if (rest.empty()) return value;
  std::stable_sort(rest.begin(), rest.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
  return Animatable(std::move(rest));
}

std::optional<Keyframe> keyframeAt(const std::optional<Animatable>& value, double time) {
  const auto* keys = keysOf(value);
  if (!keys) return std::nullopt;
  Frame t = wholeFrame(time);
  // The first match in list order wins if an unnormalized list holds several keys on t.
  for (const auto& k : *keys)
    if (k.t == t) return k;
  return std::nullopt;
}

std::optional<Frame> nextKeyframeTime(const std::optional<Animatable>& value, double time) {
  const auto* keys = keysOf(value);
  if (!keys) return std::nullopt;
  Frame t = wholeFrame(time);
  std::optional<Frame> best;
  // Scans the whole list, so the answer does not depend on key order. With keys 20, 3, 10 and t
  // 10, only 20 is strictly later.
  for (const auto& k : *keys)
    if (k.t > t && (!best || k.t < *best)) best = k.t;
  return best;
}

std::optional<Frame> prevKeyframeTime(const std::optional<Animatable>& value, double time) {
  const auto* keys = keysOf(value);
  if (!keys) return std::nullopt;
  Frame t = wholeFrame(time);
  std::optional<Frame> best;
  for (const auto& k : *keys)
    if (k.t < t && (!best || k.t > *best)) best = k.t;
  return best;
}

std::vector<Frame> keyframeTimes(const std::vector<std::optional<Animatable>>& values) {
  // The set sorts and drops repeats: keys at 12, 0 and at 30, 12 give 0, 12, 30. Constants and
  // absent values add nothing.
  std::set<Frame> times;
  for (const auto& v : values)
    if (const auto* keys = keysOf(v))
      for (const auto& k : *keys) times.insert(k.t);
  return {times.begin(), times.end()};
}

}  // namespace rk::timeline
