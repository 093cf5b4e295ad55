/*
 * Reaches one clip value by dotted path in two forms: as JSON, for reading and for building a
 * patch, and as a pointer to the typed field. The JSON side splits the path, takes the first part
 * from clipKey and walks the remaining parts. Neither readAnim nor writeAnim changes the clip,
 * while the mutable animField hands out a pointer through which a caller can.
 */
#include "timeline/anim_props.h"

#include <string>

#include "timeline/document_fields.h"

namespace rk::timeline {

namespace {

// A path without a dot gives one part, and an empty path one empty part, so parts[0] exists for
// every caller.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = path.find('.', start);
    parts.emplace_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Rebuilds `node` with parts[i..] replaced by value; a missing or non-record step starts empty.
JsonValue rebuild(const JsonValue& node, const std::vector<std::string>& parts, std::size_t i,
                  const JsonValue& value) {
  // With the path used up, the value replaces whatever was stored there, whole.
  if (i == parts.size()) return value;
  JsonValue record = node.isObject() ? node : JsonValue::object();
  record.set(parts[i], rebuild(record.get(parts[i]), parts, i + 1, value));
  return record;
}

template <typename ClipT>
auto fieldOf(ClipT& clip, std::string_view path) -> decltype(&clip.opacity) {
  if (path == "opacity") return &clip.opacity;
  if (path == "rotate") return &clip.rotate;
  if (path == "volume") return &clip.volume;
  // The three fields above sit on the clip itself, so they are matched before a missing transform
  // ends the search.
  if (!clip.transform) return nullptr;
  auto& tr = *clip.transform;
  if (path == "transform.scale") return &tr.scale;
  if (path == "transform.scale_x") return &tr.scale_x;
  if (path == "transform.scale_y") return &tr.scale_y;
  if (!tr.position) return nullptr;
  if (path == "transform.position.x") return &tr.position->x;
  if (path == "transform.position.y") return &tr.position->y;
  return nullptr;
}

}  // namespace

// The keys and pointers refer into ANIM_PROPS, which lives for the whole program, so nothing here
// is copied or owned.
const std::map<std::string_view, const AnimProp*, std::less<>> ANIM_PROP_BY_PATH = [] {
  std::map<std::string_view, const AnimProp*, std::less<>> index;
  for (const AnimProp& p : ANIM_PROPS) index.emplace(p.path, &p);
  return index;
}();

std::vector<const AnimProp*> animPropsFor(std::string_view clipKind) {
  std::vector<const AnimProp*> out;
  for (const AnimProp& p : ANIM_PROPS) {
    bool isVolume = p.path == "volume";
    // Keeps a property when both tests agree: audio with volume, or neither.
    if ((clipKind == "audio") == isVolume) out.push_back(&p);
  }
  return out;
}

std::optional<JsonValue> readAnim(const Clip& clip, std::string_view path) {
  auto parts = splitPath(path);
  auto top = clipKey(clip, parts[0]);
  if (!top) return std::nullopt;
  JsonValue node = *top;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!node.isObject() || !node.has(parts[i])) return std::nullopt;
    node = node.get(parts[i]);
  }
  return node;
}

JsonValue writeAnim(const Clip& clip, std::string_view path, const JsonValue& value) {
  auto parts = splitPath(path);
  JsonValue current = clipKey(clip, parts[0]).value_or(JsonValue());
  JsonValue patch = JsonValue::object();
  patch.set(parts[0], rebuild(current, parts, 1, value));
  return patch;
}

const std::optional<Animatable>* animField(const Clip& clip, std::string_view path) {
  return fieldOf(clip, path);
}

std::optional<Animatable>* animField(Clip& clip, std::string_view path) {
  return fieldOf(clip, path);
}

}  // namespace rk::timeline
