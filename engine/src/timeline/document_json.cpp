/*
 * Converts the timeline document between JSON and typed records in both directions, and derives a
 * copy with its times in seconds. On the way in, each object's members pass through readRecord,
 * and whatever the typed fields cannot hold stays in that record's `extra`. On the way out, the
 * writers put the set fields in a fixed order and add `extra` last, so a value that was not
 * understood survives a round trip. TimeRules, worked out once from units and canvas, travels down
 * through tracks and clips to the time and keyframe readers. Setting or getting one clip key
 * reuses the same two conversions.
 */
#include "timeline/document_json.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/keyframe.h"

namespace rk::timeline {

namespace {

// ---- scalar readers: each answers false when the stored value does not fit the typed field ----

bool readString(const Json& v, std::optional<std::string>& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// Takes integers as well as fractions, but not a number written as a string: "0.5" is a misfit and
// ends up in the record's `extra` with its quotes intact.
bool readDouble(const Json& v, std::optional<double>& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool readBool(const Json& v, std::optional<bool>& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// 2^53 - 1: up to this size a double holds every whole number exactly, so a frame can pass through
// a double and back without changing.
constexpr double kMaxExact = 9007199254740991.0;

// Accepts a whole number in either notation: 12 and 12.0 both give frame 12, while 12.5 and "12"
// answer false. `out` may already have been written when the answer is false, so callers must look
// at the result first.
bool frameOf(const Json& v, Frame& out) {
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return std::fabs(static_cast<double>(out)) <= kMaxExact;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kMaxExact)) return false;
    out = static_cast<Frame>(u);
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // These tests must come before the cast below, because converting a double that is not finite
    // or does not fit the integer type is undefined behaviour.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > kMaxExact) return false;
    out = static_cast<Frame>(d);
    return true;
  }
  return false;
}

// How a stored time that is not a whole frame is read. In a document that counts frames (units
// "frames" or absent), a fraction is rounded to the nearest frame and a time code, which
// validation and the seconds view read as seconds, becomes seconds x fps rounded; without a known
// frame rate a time code stays as written. A document in seconds is left as it is.
struct TimeRules {
  // The default suits a clip or track read on its own, which has no units to consult and is taken
  // to count frames.
  bool frames = true;
  // Empty means no frame rate is known, which switches off the reading of time codes.
  std::optional<double> fps;
};

// Rounds, then checks the range before casting. 12.5 becomes 13; a result that is not finite or is
// beyond kMaxExact answers false, so the caller treats the value as a misfit instead of storing a
// wrapped frame.
bool roundedFrame(double frames, Frame& out) {
  double r = roundHalfUp(frames);
  if (!std::isfinite(r) || std::fabs(r) > kMaxExact) return false;
  out = static_cast<Frame>(r);
  return true;
}

// Tries the exact reading first and rounds only when the document counts frames. With fps 30, 45
// stays 45, 44.6 becomes 45, and a time code worth 1.5 seconds becomes 1.5 x 30 = 45. In a
// document in seconds, 2.5 is a misfit and is kept unchanged in `extra`. `out` is set only on
// success.
bool readTime(const Json& v, std::optional<Frame>& out, const TimeRules& rules) {
  Frame f = 0;
  bool read = frameOf(v, f);
  if (!read && rules.frames) {
    double seconds = 0;
    if (v.is_number_float())
      read = roundedFrame(v.get<double>(), f);
    else if (v.is_string() && rules.fps && tryParseTimestamp(v.get<std::string>(), seconds))
      read = roundedFrame(seconds * *rules.fps, f);
  }
  if (read) out = f;
  return read;
}

// Fits any JSON value, so a key read this way never lands in `extra`; used for free-form parts
// whose shape the model does not describe.
bool readRaw(const Json& v, std::optional<JsonValue>& out) {
  out = JsonValue(v);
  return true;
}

// Walks an object: `handle` takes the known keys and answers whether the value fit; everything
// else (unknown keys, misfit values) is kept in `extra` in the order it was read. A null on a known
// key means "not set" and is dropped.
template <typename Handler>
void readRecord(const Json& obj, JsonValue& extra, Handler&& handle) {
  // Collects what the handler did not take. Only a known key loses its null here; an unknown key
  // with a null is kept, since its meaning cannot be judged.
  Json rest = Json::object();
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    int known = handle(key, value);  // 1 taken, 0 misfit, -1 unknown key
    if (known == 1) continue;
    if (known == 0 && value.is_null()) continue;
    rest[key] = value;
  }
  // `extra` is assigned only when something was left over, so a fully understood record keeps its
  // null `extra`, which writeExtra skips.
  if (!rest.empty()) extra = JsonValue(std::move(rest));
}

// Expands to a return from the enclosing function when the name matches and falls through to the
// next line otherwise. It relies on variables called `key` and `value` being in scope, and a
// handler must end with -1 for names that matched nothing.
#define RK_KEY(name, reader, field) \
  if (key == name) return reader(value, field) ? 1 : 0;

// A key whose `t` falls between frames is read at the nearest frame (`rounded` says so).
bool readKeyframe(const Json& v, Keyframe& out, const TimeRules& rules, bool& rounded) {
  if (!v.is_object()) return false;
  auto t = v.find("t");
  auto val = v.find("v");
  // Both `t` and a numeric `v` are required, because the keyframe's fields for them are plain
  // values with no way to say "not set".
  if (t == v.end() || val == v.end() || !val->is_number()) return false;
  if (!frameOf(*t, out.t)) {
    // Only a fractional number is rounded here. A time code in `t` is not read, even when the
    // frame rate is known, and makes the key a misfit.
    if (!rules.frames || !t->is_number_float() || !roundedFrame(t->get<double>(), out.t))
      return false;
    // Set but never cleared, so one flag passed through a whole list tells whether any of its keys
    // moved.
    rounded = true;
  }
  auto ease = v.find("ease");
  // An `ease` of another type rejects the whole key instead of going to its `extra`; a null one
  // passes this test and is then dropped by readRecord.
  if (ease != v.end() && !ease->is_null() && !ease->is_string()) return false;
  readRecord(v, out.extra, [&](const std::string& key, const Json& value) -> int {
    // Already read above; answering 1 keeps it out of `extra`.
    if (key == "t") return 1;
    if (key == "v") {
      out.v = value.get<double>();
      return 1;
    }
    RK_KEY("ease", readString, out.ease);
    return -1;
  });
  return true;
}

// Reads either a bare number (a constant) or a list of keyframes. The list is all or nothing: one
// bad key makes the whole value a misfit, so it is kept as written rather than losing that key. An
// empty list is accepted and gives an Animatable without keys.
bool readAnimatable(const Json& v, std::optional<Animatable>& out, const TimeRules& rules) {
  if (v.is_number()) {
    out = Animatable(v.get<double>());
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<Keyframe> keys;
  keys.reserve(v.size());
  // Stays false for a list already on whole frames, which then skips the normalizing below and is
  // stored as it was read. With keys at 9.6 and 10, the first moves to 10 and the list must be
  // normalized.
  bool rounded = false;
  for (const Json& k : v) {
    Keyframe kf;
    if (!readKeyframe(k, kf, rules, rounded)) return false;
    keys.push_back(std::move(kf));
  }
  // Rounding can put two keys on one frame: the later one wins, as after a frame-rate change.
  if (rounded) keys = normalizeKeyframes(std::move(keys));
  out = Animatable(std::move(keys));
  return true;
}

// As RK_KEY, for readers that also need `rules`; that name must be in scope too.
#define RK_TIMED_KEY(name, reader, field) \
  if (key == name) return reader(value, field, rules) ? 1 : 0;

// A misfit inside the object does not reject the object: {"x": "left", "y": 5} gives y = 5 and
// keeps "left" in the position's own `extra`. The other object readers work the same way, each
// building a local record and handing it over at the end.
bool readPosition(const Json& v, std::optional<Position>& out, const TimeRules& rules) {
  if (!v.is_object()) return false;
  Position p;
  readRecord(v, p.extra, [&](const std::string& key, const Json& value) -> int {
    RK_TIMED_KEY("x", readAnimatable, p.x);
    RK_TIMED_KEY("y", readAnimatable, p.y);
    return -1;
  });
  out = std::move(p);
  return true;
}

bool readTransform(const Json& v, std::optional<Transform>& out, const TimeRules& rules) {
  if (!v.is_object()) return false;
  Transform t;
  readRecord(v, t.extra, [&](const std::string& key, const Json& value) -> int {
    RK_TIMED_KEY("position", readPosition, t.position);
    RK_TIMED_KEY("scale", readAnimatable, t.scale);
    RK_TIMED_KEY("scale_x", readAnimatable, t.scale_x);
    RK_TIMED_KEY("scale_y", readAnimatable, t.scale_y);
    return -1;
  });
  out = std::move(t);
  return true;
}

bool readCrop(const Json& v, std::optional<Crop>& out) {
  if (!v.is_object()) return false;
  Crop c;
  readRecord(v, c.extra, [&](const std::string& key, const Json& value) -> int {
    RK_KEY("left", readDouble, c.left);
    RK_KEY("top", readDouble, c.top);
    RK_KEY("right", readDouble, c.right);
    RK_KEY("bottom", readDouble, c.bottom);
    return -1;
  });
  out = std::move(c);
  return true;
}

bool readFlip(const Json& v, std::optional<Flip>& out) {
  if (!v.is_object()) return false;
  Flip f;
  readRecord(v, f.extra, [&](const std::string& key, const Json& value) -> int {
    RK_KEY("h", readBool, f.h);
    RK_KEY("v", readBool, f.v);
    return -1;
  });
  out = std::move(f);
  return true;
}

// Two stored forms are accepted: a bare amount, or an object. `record` remembers which one was
// read, so that glowJson can write the same form back.
bool readGlow(const Json& v, std::optional<Glow>& out) {
  Glow g;
  if (v.is_number()) {
    g.amount = v.get<double>();
    out = std::move(g);
    return true;
  }
  if (!v.is_object()) return false;
  g.record = true;
  readRecord(v, g.extra, [&](const std::string& key, const Json& value) -> int {
    RK_KEY("amount", readDouble, g.amount);
    RK_KEY("opacity", readDouble, g.opacity);
    return -1;
  });
  out = std::move(g);
  return true;
}

// `duration` goes through readDouble and not readTime, so a fraction is kept and no rounding takes
// place; fade lengths are read likewise.
bool readTransition(const Json& v, std::optional<Transition>& out) {
  if (!v.is_object()) return false;
  Transition t;
  readRecord(v, t.extra, [&](const std::string& key, const Json& value) -> int {
    RK_KEY("kind", readString, t.kind);
    RK_KEY("duration", readDouble, t.duration);
    RK_KEY("expr", readString, t.expr);
    return -1;
  });
  out = std::move(t);
  return true;
}

bool readFade(const Json& v, std::optional<Fade>& out) {
  if (!v.is_object()) return false;
  Fade f;
  readRecord(v, f.extra, [&](const std::string& key, const Json& value) -> int {
    RK_KEY("in", readDouble, f.in);
    RK_KEY("out", readDouble, f.out);
    return -1;
  });
  out = std::move(f);
  return true;
}

bool readDuck(const Json& v, std::optional<Duck>& out) {
  if (!v.is_object()) return false;
  Duck d;
  readRecord(v, d.extra, [&](const std::string& key, const Json& value) -> int {
    RK_KEY("against", readString, d.against);
    RK_KEY("ratio", readDouble, d.ratio);
    RK_KEY("threshold", readDouble, d.threshold);
    return -1;
  });
  out = std::move(d);
  return true;
}

// An item that is not an object makes the whole list a misfit, whereas a bad member inside an item
// goes only to that item's `extra`. The same reader serves both `effects` and `audio_effects`.
bool readEffects(const Json& v, std::optional<std::vector<Effect>>& out) {
  if (!v.is_array()) return false;
  std::vector<Effect> list;
  for (const Json& item : v) {
    if (!item.is_object()) return false;
    Effect e;
    readRecord(item, e.extra, [&](const std::string& key, const Json& value) -> int {
      RK_KEY("type", readString, e.type);
      RK_KEY("params", readRaw, e.params);
      RK_KEY("enabled", readBool, e.enabled);
      return -1;
    });
    list.push_back(std::move(e));
  }
  out = std::move(list);
  return true;
}

// Plain text or a list of styled runs. Each run must carry a string `text`, since a run has no
// unset state for it; one run without it sends the complete list to the clip's `extra`.
bool readContent(const Json& v, std::optional<TextContent>& out) {
  if (v.is_string()) {
    out = TextContent{v.get<std::string>()};
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<TextRun> runs;
  for (const Json& item : v) {
    if (!item.is_object()) return false;
    auto text = item.find("text");
    if (text == item.end() || !text->is_string()) return false;
    TextRun run;
    readRecord(item, run.extra, [&](const std::string& key, const Json& value) -> int {
      if (key == "text") {
        run.text = value.get<std::string>();
        return 1;
      }
      RK_KEY("style", readRaw, run.style);
      RK_KEY("emphasis", readRaw, run.emphasis);
      return -1;
    });
    runs.push_back(std::move(run));
  }
  out = TextContent{std::move(runs)};
  return true;
}

// One clip key into its typed field; 1 taken, 0 misfit, -1 unknown.
int readClipKey(Clip& c, const std::string& key, const Json& value, const TimeRules& rules) {
  // The first letter narrows the search to a few comparisons. A new key has to stand under the
  // case of its own first letter, or it falls through to -1 and is treated as unknown. An empty
  // key takes 0, which matches no case.
  switch (key.empty() ? 0 : key[0]) {
    case 'a':
      RK_KEY("audio_effects", readEffects, c.audio_effects);
      RK_KEY("audio_filter", readString, c.audio_filter);
      RK_KEY("animation", readRaw, c.animation);
      break;
    case 'b':
      RK_KEY("blend", readString, c.blend);
      break;
    case 'c':
      RK_KEY("crop", readCrop, c.crop);
      RK_KEY("color", readRaw, c.color);
      RK_KEY("content", readContent, c.content);
      RK_KEY("caption_group", readString, c.caption_group);
      break;
    case 'd':
      RK_KEY("duck", readDuck, c.duck);
      RK_KEY("disabled", readBool, c.disabled);
      break;
    case 'e':
      RK_KEY("effects", readEffects, c.effects);
      break;
    case 'f':
      RK_KEY("fit", readRaw, c.fit);
      RK_KEY("flip", readFlip, c.flip);
      RK_KEY("fade", readFade, c.fade);
      break;
    case 'g':
      RK_KEY("glow", readGlow, c.glow);
      break;
    case 'i':
      RK_KEY("id", readString, c.id);
      break;
    case 'k':
      RK_KEY("kind", readString, c.kind);
      break;
    case 'l':
      RK_KEY("loop", readBool, c.loop);
      RK_KEY("link_group", readString, c.link_group);
      break;
    case 'm':
      RK_KEY("media_ref", readString, c.media_ref);
      break;
    case 'o':
      RK_TIMED_KEY("opacity", readAnimatable, c.opacity);
      break;
    case 'r':
      RK_TIMED_KEY("rotate", readAnimatable, c.rotate);
      RK_KEY("raw_ass", readString, c.raw_ass);
      break;
    case 's':
      RK_TIMED_KEY("source_in", readTime, c.source_in);
      RK_TIMED_KEY("source_out", readTime, c.source_out);
      RK_KEY("speed", readDouble, c.speed);
      RK_KEY("stretch", readBool, c.stretch);
      RK_KEY("style", readRaw, c.style);
      break;
    case 't':
      RK_TIMED_KEY("timeline_in", readTime, c.timeline_in);
      RK_TIMED_KEY("timeline_out", readTime, c.timeline_out);
      RK_TIMED_KEY("transform", readTransform, c.transform);
      RK_KEY("transition_in", readTransition, c.transition_in);
      RK_KEY("text", readString, c.text);
      break;
    case 'v':
      RK_TIMED_KEY("volume", readAnimatable, c.volume);
      break;
  }
  return -1;
}

// `clips` is missing here on purpose: readTrack handles it before calling this.
int readTrackKey(Track& t, const std::string& key, const Json& value) {
  RK_KEY("id", readString, t.id);
  RK_KEY("kind", readString, t.kind);
  RK_KEY("z", readDouble, t.z);
  RK_KEY("mute", readBool, t.mute);
  RK_KEY("hidden", readBool, t.hidden);
  RK_KEY("sync_locked", readBool, t.sync_locked);
  RK_KEY("locked", readBool, t.locked);
  RK_KEY("solo", readBool, t.solo);
  return -1;
}

bool readCanvas(const Json& v, std::optional<Canvas>& out) {
  if (!v.is_object()) return false;
  Canvas c;
  readRecord(v, c.extra, [&](const std::string& key, const Json& value) -> int {
    RK_KEY("width", readDouble, c.width);
    RK_KEY("height", readDouble, c.height);
    RK_KEY("fps", readDouble, c.fps);
    return -1;
  });
  out = std::move(c);
  return true;
}

#undef RK_TIMED_KEY
#undef RK_KEY

// ---- writers ----

Json number(double x) {
  // Writes whole values as integers, so 30.0 is stored as 30 and 0.5 as 0.5. The size limit also
  // keeps the cast within the integer's range.
  if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) <= kMaxExact)
    return Json(static_cast<std::int64_t>(x));
  return Json(x);
}

// Appends the extra keys the typed fields did not write.
void writeExtra(Json& out, const JsonValue& extra) {
  // Has to run after the typed fields are written, because a key already present is left alone. If
  // `extra` still holds a misfit "speed" and the typed speed has since been set, the typed one is
  // what gets stored.
  if (extra.isNull()) return;
  const Json& e = extra.json();
  if (!e.is_object()) return;
  for (auto it = e.begin(); it != e.end(); ++it)
    if (!out.contains(it.key())) out[it.key()] = it.value();
}

// An unset field writes no key at all, neither null nor a default, so reading the result back
// leaves it unset again.
template <typename T, typename F>
void put(Json& out, const char* key, const std::optional<T>& v, F&& conv) {
  if (v) out[key] = conv(*v);
}

Json str(const std::string& s) {
  return Json(s);
}
Json boolean(bool b) {
  return Json(b);
}
Json raw(const JsonValue& v) {
  return v.json();
}

Json keyframeJson(const Keyframe& k) {
  Json o = Json::object();
  o["t"] = k.t;
  o["v"] = number(k.v);
  put(o, "ease", k.ease, str);
  writeExtra(o, k.extra);
  return o;
}

// Mirrors readAnimatable: a constant becomes a bare number, anything else a list of keys, which
// may be empty.
Json animatable(const Animatable& a) {
  if (a.isConstant()) return number(a.constant());
  Json list = Json::array();
  for (const Keyframe& k : a.keys()) list.push_back(keyframeJson(k));
  return list;
}

Json positionJson(const Position& p) {
  Json o = Json::object();
  put(o, "x", p.x, animatable);
  put(o, "y", p.y, animatable);
  writeExtra(o, p.extra);
  return o;
}

Json transformJson(const Transform& t) {
  Json o = Json::object();
  put(o, "position", t.position, positionJson);
  put(o, "scale", t.scale, animatable);
  put(o, "scale_x", t.scale_x, animatable);
  put(o, "scale_y", t.scale_y, animatable);
  writeExtra(o, t.extra);
  return o;
}

Json cropJson(const Crop& c) {
  Json o = Json::object();
  put(o, "left", c.left, number);
  put(o, "top", c.top, number);
  put(o, "right", c.right, number);
  put(o, "bottom", c.bottom, number);
  writeExtra(o, c.extra);
  return o;
}

Json flipJson(const Flip& f) {
  Json o = Json::object();
  put(o, "h", f.h, boolean);
  put(o, "v", f.v, boolean);
  writeExtra(o, f.extra);
  return o;
}

Json glowJson(const Glow& g) {
  // A glow that was a bare number goes back as one; without an amount it becomes 0, as this form
  // has no other way to be written.
  if (!g.record) return g.amount ? number(*g.amount) : Json(0);
  Json o = Json::object();
  put(o, "amount", g.amount, number);
  put(o, "opacity", g.opacity, number);
  writeExtra(o, g.extra);
  return o;
}

Json transitionJson(const Transition& t) {
  Json o = Json::object();
  put(o, "kind", t.kind, str);
  put(o, "duration", t.duration, number);
  put(o, "expr", t.expr, str);
  writeExtra(o, t.extra);
  return o;
}

Json fadeJson(const Fade& f) {
  Json o = Json::object();
  put(o, "in", f.in, number);
  put(o, "out", f.out, number);
  writeExtra(o, f.extra);
  return o;
}

Json duckJson(const Duck& d) {
  Json o = Json::object();
  put(o, "against", d.against, str);
  put(o, "ratio", d.ratio, number);
  put(o, "threshold", d.threshold, number);
  writeExtra(o, d.extra);
  return o;
}

Json effectsJson(const std::vector<Effect>& list) {
  Json a = Json::array();
  for (const Effect& e : list) {
    Json o = Json::object();
    put(o, "type", e.type, str);
    put(o, "params", e.params, raw);
    put(o, "enabled", e.enabled, boolean);
    writeExtra(o, e.extra);
    a.push_back(std::move(o));
  }
  return a;
}

// The variant holds either the plain string or the runs, and the form it holds decides the form
// written.
Json contentJson(const TextContent& c) {
  if (auto* s = std::get_if<std::string>(&c.value)) return Json(*s);
  Json a = Json::array();
  for (const TextRun& r : std::get<std::vector<TextRun>>(c.value)) {
    Json o = Json::object();
    o["text"] = r.text;
    put(o, "style", r.style, raw);
    put(o, "emphasis", r.emphasis, raw);
    writeExtra(o, r.extra);
    a.push_back(std::move(o));
  }
  return a;
}

Json canvasJson(const Canvas& c) {
  Json o = Json::object();
  put(o, "width", c.width, number);
  put(o, "height", c.height, number);
  put(o, "fps", c.fps, number);
  writeExtra(o, c.extra);
  return o;
}

Json frame(Frame f) {
  return Json(f);
}

// ---- seconds view ----

bool isFramesUnits(const Json& units) {
  if (!units.is_string()) return false;
  std::string s = units.get<std::string>();
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can have for bytes outside ASCII.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s == "frames";
}

// The names whose numbers are divided, at any depth. `duration` covers a transition's length; a
// fade's `in` and `out` are absent and so stay in frames.
bool isTimeKey(const std::string& key) {
  return key == "source_in" || key == "source_out" || key == "timeline_in" ||
         key == "timeline_out" || key == "duration";
}

// Recognizes keyframes by shape and not by the name of the key holding them, so lists kept in
// `extra` are found too. Every item must be an object with a `t`; an empty list does not qualify
// and needs no conversion.
bool isKeyframeList(const Json& v) {
  if (!v.is_array() || v.empty()) return false;
  for (const Json& item : v)
    if (!item.is_object() || !item.contains("t")) return false;
  return true;
}

// Builds a converted copy recursively. With fps 30, "timeline_in": 45 becomes 1.5, while a time
// key holding text is returned as it stands. `fps` must not be zero; toSecondsView passes only
// positive values.
Json toSeconds(const Json& v, double fps) {
  if (v.is_object()) {
    // The names are the source's, distinct already: appended without a lookup each, so a record
    // of many members (a free-form style) converts in linear time.
    Json out = Json::object();
    auto& members = membersOf(out);
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (isTimeKey(it.key()) && it.value().is_number())
        members.emplace_back(it.key(), it.value().get<double>() / fps);
      else
        members.emplace_back(it.key(), toSeconds(it.value(), fps));
    }
    return out;
  }
  if (v.is_array()) {
    if (isKeyframeList(v)) {
      // Only `t` changes in a keyframe; its other members are copied without descending into them,
      // so a `duration` inside a key would keep its number.
      Json out = v;
      for (Json& k : out)
        if (k["t"].is_number()) k["t"] = k["t"].get<double>() / fps;
      return out;
    }
    Json out = Json::array();
    for (const Json& item : v) out.push_back(toSeconds(item, fps));
    return out;
  }
  return v;
}

}  // namespace

namespace {

// Anything but an object gives an empty clip. readTrack refuses such items before they get here,
// so this matters for clips read on their own.
Clip readClip(const Json& json, const TimeRules& rules) {
  Clip c;
  if (!json.is_object()) return c;
  readRecord(json, c.extra, [&](const std::string& key, const Json& value) -> int {
    return readClipKey(c, key, value, rules);
  });
  return c;
}

// Declared ahead because trackFromJson uses it before its definition.
Track readTrack(const Json& json, const TimeRules& rules);

}  // namespace

Clip clipFromJson(const Json& json) {
  return readClip(json, TimeRules{});
}

// The order of these lines is the key order of the stored text. Each field that readClipKey fills
// needs its line here: setClipKey and clipKey go through this function too, so a field left out
// would vanish on the next edit of any key, not only on saving.
Json clipToJson(const Clip& c) {
  Json o = Json::object();
  put(o, "id", c.id, str);
  put(o, "kind", c.kind, str);
  put(o, "media_ref", c.media_ref, str);
  put(o, "source_in", c.source_in, frame);
  put(o, "source_out", c.source_out, frame);
  put(o, "timeline_in", c.timeline_in, frame);
  put(o, "timeline_out", c.timeline_out, frame);
  put(o, "speed", c.speed, number);
  put(o, "transform", c.transform, transformJson);
  put(o, "fit", c.fit, raw);
  put(o, "rotate", c.rotate, animatable);
  put(o, "opacity", c.opacity, animatable);
  put(o, "crop", c.crop, cropJson);
  put(o, "flip", c.flip, flipJson);
  put(o, "glow", c.glow, glowJson);
  put(o, "blend", c.blend, str);
  put(o, "color", c.color, raw);
  put(o, "effects", c.effects, effectsJson);
  put(o, "audio_effects", c.audio_effects, effectsJson);
  put(o, "transition_in", c.transition_in, transitionJson);
  put(o, "volume", c.volume, animatable);
  put(o, "fade", c.fade, fadeJson);
  put(o, "duck", c.duck, duckJson);
  put(o, "loop", c.loop, boolean);
  put(o, "stretch", c.stretch, boolean);
  put(o, "audio_filter", c.audio_filter, str);
  put(o, "content", c.content, contentJson);
  put(o, "text", c.text, str);
  put(o, "style", c.style, raw);
  put(o, "animation", c.animation, raw);
  put(o, "raw_ass", c.raw_ass, str);
  put(o, "link_group", c.link_group, str);
  put(o, "caption_group", c.caption_group, str);
  put(o, "disabled", c.disabled, boolean);
  writeExtra(o, c.extra);
  return o;
}

Track trackFromJson(const Json& json) {
  return readTrack(json, TimeRules{});
}

namespace {

// Reads the track's own keys first and its clips afterwards, because the error label needs the id,
// which may come later in the object than `clips`. A missing or null `clips` gives an empty track;
// another type is refused.
Track readTrack(const Json& json, const TimeRules& rules) {
  Track t;
  if (!json.is_object()) return t;
  std::string label;
  readRecord(json, t.extra, [&](const std::string& key, const Json& value) -> int {
    // Answering 1 for a list keeps the clips from being copied into `extra` as well.
    if (key == "clips") return value.is_array() ? 1 : 0;
    return readTrackKey(t, key, value);
  });
  auto clips = json.find("clips");
  if (clips != json.end() && clips->is_array()) {
    // With id "V1", a bad third clip is reported as "V1.clips[2]: must be an object"; without an
    // id the label is "?".
    label = t.id ? *t.id : "?";
    t.clips.reserve(clips->size());
    for (std::size_t i = 0; i < clips->size(); ++i) {
      const Json& c = (*clips)[i];
      if (!c.is_object())
        throw OpError(label + ".clips[" + std::to_string(i) + "]: must be an object");
      t.clips.push_back(readClip(c, rules));
    }
  } else if (clips != json.end() && !clips->is_null()) {
    throw OpError((t.id ? *t.id : std::string("?")) + ": clips must be a list");
  }
  return t;
}

}  // namespace

Json trackToJson(const Track& t) {
  Json o = Json::object();
  put(o, "id", t.id, str);
  put(o, "kind", t.kind, str);
  put(o, "z", t.z, number);
  // Written even when empty, unlike the optional fields around it, so a stored track has its list.
  Json clips = Json::array();
  for (const Clip& c : t.clips) clips.push_back(clipToJson(c));
  o["clips"] = std::move(clips);
  put(o, "mute", t.mute, boolean);
  put(o, "hidden", t.hidden, boolean);
  put(o, "sync_locked", t.sync_locked, boolean);
  put(o, "locked", t.locked, boolean);
  put(o, "solo", t.solo, boolean);
  writeExtra(o, t.extra);
  return o;
}

Timeline timelineFromJson(const Json& json) {
  if (!json.is_object()) throw OpError("timeline must be an object");
  Timeline t;
  readRecord(json, t.extra, [&](const std::string& key, const Json& value) -> int {
    if (key == "units") return readString(value, t.units) ? 1 : 0;
    if (key == "canvas") return readCanvas(value, t.canvas) ? 1 : 0;
    // Taken whatever its type, since the check after this loop throws for anything that is not a
    // list.
    if (key == "tracks") return 1;
    if (key == "_schema_note") return readString(value, t._schema_note) ? 1 : 0;
    if (key == "failures") return readRaw(value, t.failures) ? 1 : 0;
    return -1;
  });
  auto tracks = json.find("tracks");
  if (tracks == json.end() || !tracks->is_array()) throw OpError("timeline.tracks must be a list");
  TimeRules rules;
  auto units = json.find("units");
  // A null or missing `units` counts as frames. Any other text, or a value that is not text,
  // switches rounding off for the whole document.
  rules.frames = units == json.end() || units->is_null() || isFramesUnits(*units);
  rules.fps = 30;
  // Worked out after the loop above because it needs the canvas. A zero, negative or absent fps
  // leaves 30, the same fallback toSecondsView uses.
  if (t.canvas && t.canvas->fps && *t.canvas->fps > 0) rules.fps = *t.canvas->fps;
  t.tracks.reserve(tracks->size());
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    const Json& tr = (*tracks)[i];
    if (!tr.is_object()) throw OpError("tracks[" + std::to_string(i) + "] is not an object");
    t.tracks.push_back(readTrack(tr, rules));
  }
  return t;
}

Json timelineToJson(const Timeline& t) {
  Json o = Json::object();
  put(o, "units", t.units, str);
  put(o, "canvas", t.canvas, canvasJson);
  Json tracks = Json::array();
  for (const Track& tr : t.tracks) tracks.push_back(trackToJson(tr));
  o["tracks"] = std::move(tracks);
  put(o, "_schema_note", t._schema_note, str);
  put(o, "failures", t.failures, raw);
  writeExtra(o, t.extra);
  return o;
}

std::string writeTimelineText(const Timeline& timeline) {
  return timelineToJson(timeline).dump(2);
}

Timeline readTimelineText(std::string_view text) {
  return timelineFromJson(Json::parse(text));
}

Json toSecondsView(const Json& timeline) {
  if (!timeline.is_object()) return timeline;
  auto units = timeline.find("units");
  // A document without `units` is returned unchanged here, although timelineFromJson reads it as
  // frames: the view converts only when the unit is stated.
  if (units == timeline.end() || !isFramesUnits(*units)) return timeline;
  double fps = 30;
  auto canvas = timeline.find("canvas");
  if (canvas != timeline.end() && canvas->is_object()) {
    auto f = canvas->find("fps");
    // Requiring a positive fps keeps the divisions in toSeconds from dividing by zero.
    if (f != canvas->end() && f->is_number() && f->get<double>() > 0) fps = f->get<double>();
  }
  Json out = toSeconds(timeline, fps);
  // Without `units` a second call returns its input as it is, so times cannot be divided twice.
  out.erase("units");
  return out;
}

Json toSecondsView(const Timeline& timeline) {
  return toSecondsView(timelineToJson(timeline));
}

// ---- key-level access ----

void setClipKey(Clip& clip, std::string_view key, const JsonValue& value) {
  std::string k(key);
  // Clear the typed field and any kept value of this key, then read the new value like a stored
  // one: a fit lands in its field, a misfit is kept in `extra`, null leaves the key removed.
  Json cleared = clipToJson(clip);
  // The flattened clip holds typed and extra keys side by side, so one erase clears the key
  // wherever it was kept.
  cleared.erase(k);
  if (!value.isNull()) cleared[k] = value.json();
  // The whole clip is read again, without a frame rate. Setting opacity to "half" leaves the typed
  // field unset and keeps the text in `extra`; setting it to 0.5 afterwards removes that text and
  // fills the field.
  clip = clipFromJson(cleared);
}

// Looks the key up in the written form of the clip, so misfit and unknown values in `extra` are
// found as well as typed ones. Each call converts the whole clip; for many keys, convert once with
// clipToValue.
std::optional<JsonValue> clipKey(const Clip& clip, std::string_view key) {
  Json j = clipToJson(clip);
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  return JsonValue(*it);
}

Clip clipFromValue(const JsonValue& record) {
  return clipFromJson(record.json());
}
JsonValue clipToValue(const Clip& clip) {
  return JsonValue(clipToJson(clip));
}

}  // namespace rk::timeline
