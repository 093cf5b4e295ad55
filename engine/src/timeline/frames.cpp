/*
 * Turns callers' times into frames or seconds, prints numbers, and draws ids that do not collide
 * inside an open edit. toFrames sorts a value by its JSON type and refuses what is not a time; its
 * time codes go through parseTimestamp, which relies on tryParseTimestamp. newId asks the
 * innermost IdsInUse of the current thread, found through a thread-local pointer, whether a draw
 * is taken. Those guards form a stack, so they must close in reverse order of opening, on the
 * thread that opened them.
 */
#include "timeline/frames.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "lib/text.h"
#include "timeline/errors.h"

namespace rk::timeline {

namespace {

// Empty text is refused, which is what makes isDecimal turn down a lone sign, ".5" and "1.".
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Optional sign, digits, optionally a point and digits ("+3", "-1.25"; not ".5" or "1.").
bool isDecimal(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  auto dot = s.find('.');
  if (dot == std::string_view::npos) return allDigits(s);
  // Only the first point splits the text, so "1.2.3" leaves "2.3" on the right and fails.
  return allDigits(s.substr(0, dot)) && allDigits(s.substr(dot + 1));
}

// Expects text that isDecimal accepted. from_chars reads a leading minus but not a plus, so the
// plus is dropped first.
double decimalValue(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The largest magnitude a frame count may have: well inside both int64 and exact doubles.
constexpr double kMaxFrames = 9007199254740991.0;  // 2^53 - 1

[[noreturn]] void refuseFrameText(const JsonValue& value) {
  throw OpError("time must be an integer frame count, got " + value.dump() +
                ". Times are PROJECT FRAMES at the canvas fps, not seconds — pass a whole number "
                "of frames (seconds x fps).");
}

// The range test must come before the cast, because converting a double that does not fit the
// integer type is undefined. The original value serves only the message.
Frame checkedFrame(double rounded, const JsonValue& original) {
  if (!std::isfinite(rounded) || std::fabs(rounded) > kMaxFrames) refuseFrameText(original);
  return static_cast<Frame>(rounded);
}

}  // namespace

// Compares the fraction instead of flooring x + 0.5, since that sum can itself round up:
// 0.49999999999999994 + 0.5 gives 1, while this answers 0. For -2.5 the floor is -3 and the
// fraction 0.5, giving -2.
double roundHalfUp(double x) {
  if (!std::isfinite(x)) return x;
  double f = std::floor(x);
  return (x - f >= 0.5) ? f + 1 : f;
}

std::string formatNumber(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  // Negative zero compares equal to 0 too, so it prints without a sign.
  if (x == 0) return "0";
  char buf[64];
  // Fixed notation keeps 100000 from becoming "1e+05". The 1e21 bound limits the text to 21 digits
  // and a sign, well within the buffer.
  if (std::trunc(x) == x && std::fabs(x) < 1e21) {
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
    return std::string(buf, r.ptr);
  }
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

bool isNum(double value) {
  return !std::isnan(value);
}
bool isNum(const JsonValue& value) {
  auto n = value.number();
  return n && !std::isnan(*n);
}

double canvasFps(const Timeline& timeline) {
  if (timeline.canvas && timeline.canvas->fps && *timeline.canvas->fps > 0)
    return *timeline.canvas->fps;
  return 30;
}

namespace {

thread_local IdsInUse* tOpenIds = nullptr;
std::function<std::uint32_t()> gIdSourceForTesting;

std::uint32_t randomIdBits() {
  if (gIdSourceForTesting) return gIdSourceForTesting();
  // One generator per thread, seeded at its first draw, so threads share no state here.
  thread_local std::mt19937 gen{std::random_device{}()};
  return gen();
}

}  // namespace

// Keeps a reference, so the timeline must outlive this object. The previous guard is remembered
// for the destructor to put back.
IdsInUse::IdsInUse(const Timeline& timeline) : timeline_(timeline), outer_(tOpenIds) {
  tOpenIds = this;
}

IdsInUse::~IdsInUse() {
  tOpenIds = outer_;
}

bool IdsInUse::taken(const std::string& id) {
  if (!read_) {
    read_ = true;
    for (const Track& track : timeline_.tracks) {
      if (track.id) ids_.insert(*track.id);
      for (const Clip& clip : track.clips) {
        if (clip.id) ids_.insert(*clip.id);
        // Group ids share one set with clip and track ids, so a draw is checked against all of
        // them whatever its prefix.
        if (clip.link_group) ids_.insert(*clip.link_group);
        if (clip.caption_group) ids_.insert(*clip.caption_group);
      }
    }
  }
  return ids_.count(id) > 0;
}

void IdsInUse::hold(const std::string& id) {
  ids_.insert(id);
}

void setIdSourceForTesting(std::function<std::uint32_t()> source) {
  gIdSourceForTesting = std::move(source);
}

std::string newId(std::string_view prefix) {
  static const char* kHex = "0123456789abcdef";
  // A free id is found at the first or second draw unless the timeline holds billions of ids;
  // the bound only stops a source that repeats for ever.
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string id(prefix);
    id += '_';
    const std::uint32_t bits = randomIdBits();
    // Takes four bits at a time from the top and keeps leading zeros: 0x1F becomes "0000001f".
    for (int i = 7; i >= 0; --i) id += kHex[(bits >> (i * 4)) & 0xF];
    if (!tOpenIds) return id;
    if (tOpenIds->taken(id)) continue;
    // The timeline is read only once, so without this a second draw in the same edit could repeat
    // an id just handed out.
    tOpenIds->hold(id);
    return id;
  }
  throw OpError("couldn't draw a new id that is not already in use; try again");
}

// Writes seconds only on success, so a caller's value survives a refusal.
bool tryParseTimestamp(std::string_view raw, double& seconds) {
  std::string_view s = trimAsciiSpace(raw);
  if (isDecimal(s)) {
    seconds = decimalValue(s);
    return true;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto colon = s.find(':', start);
    parts.push_back(s.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  double total = 0;
  for (auto part : parts) {
    part = trimAsciiSpace(part);
    if (!isDecimal(part)) return false;
    // Each further part moves the total up by a factor of 60: "1:02:03.5" goes 1, 62, 3723.5.
    total = total * 60 + decimalValue(part);
  }
  seconds = total;
  return true;
}

double parseTimestamp(const JsonValue& value) {
  if (auto n = value.number()) return *n;
  double seconds = 0;
  if (const std::string* text = value.string()) {
    if (tryParseTimestamp(*text, seconds)) return seconds;
    throw OpError("bad time code: " + *text);
  }
  throw OpError("bad time code: " + value.dump());
}

Frame toFrames(const JsonValue& value, double fps) {
  if (auto b = value.boolean())
    throw OpError(std::string("time value must be an integer frame count, got bool ") +
                  (*b ? "true" : "false"));
  if (auto n = value.number()) return checkedFrame(roundHalfUp(*n), value);
  if (const std::string* text = value.string()) {
    std::string_view s = trimAsciiSpace(*text);
    // The colon decides the unit: "1:30" at 24 fps is 90 seconds, so 2160 frames, while "90" is 90
    // frames.
    if (s.find(':') != std::string_view::npos)
      return checkedFrame(roundHalfUp(parseTimestamp(JsonValue(std::string(s))) * fps), value);
    std::string_view digits = s;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (!allDigits(digits)) refuseFrameText(value);
    std::int64_t v = 0;
    // Overflow of int64 shows as an error code; the second test catches values that fit int64 but
    // exceed kMaxFrames.
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // A digit string too large for a frame count is refused rather than wrapped.
    if (r.ec != std::errc() || static_cast<double>(v) > kMaxFrames) refuseFrameText(value);
    return negative ? -v : v;
  }
  std::string type = value.isNull() || value.isArray() || value.isObject() ? "object" : "undefined";
  throw OpError("time value must be an integer frame count, got " + type);
}

}  // namespace rk::timeline
