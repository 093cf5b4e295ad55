// Frame arithmetic, identifiers and time codes. Operations take frame rates only from canvasFps and
// turn every caller-supplied time into frames through toFrames. The seconds view of a document is
// built by the JSON module (document_json.h), since it is a view of the stored form.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

// Rounds to the nearest integer, halves toward +infinity (12.5 -> 13, -2.5 -> -2).
double roundHalfUp(double x);

// Prints a number as a plain decimal: integers without a point, others in their shortest form
// (1.5, 2, 0.5).
std::string formatNumber(double x);

// A number that is not NaN.
bool isNum(const JsonValue& value);
bool isNum(double value);

// The canvas fps when it is a number above 0, else 30.
double canvasFps(const Timeline& timeline);

// prefix + "_" + 8 lower-case hex digits from a random source, e.g. "clip_3f9a1c2b". While an
// IdsInUse is open on this thread, an id it holds is never answered: the draw is made again.
std::string newId(std::string_view prefix);

// The ids one edit may not draw again: every clip, track, link group and caption group of the
// timeline being edited, and every id newId answered since this was opened. Every edit opens one
// around its change (edit_session/transition.cpp), so a new clip never takes the id of another
// and a new group never silently joins clips that belong to another; 32 random bits collide by
// chance once a timeline holds tens of thousands of them. The timeline is read at the first draw,
// as it stands then. One per thread at a time; an inner one hides the outer until it closes.
class IdsInUse {
 public:
  explicit IdsInUse(const Timeline& timeline);
  ~IdsInUse();
  IdsInUse(const IdsInUse&) = delete;
  IdsInUse& operator=(const IdsInUse&) = delete;

  // True when the id is taken; the first call reads the timeline's ids.
  bool taken(const std::string& id);
  void hold(const std::string& id);

 private:
  const Timeline& timeline_;
  std::unordered_set<std::string> ids_;
  bool read_ = false;
  IdsInUse* outer_;
};

// Replaces the random source of newId (null restores it), so a check can make draws repeat.
void setIdSourceForTesting(std::function<std::uint32_t()> source);

// Seconds from a number, a decimal text or a time code (M:S or H:M:S).
// Throws OpError "bad time code: <value>".
double parseTimestamp(const JsonValue& value);
// A text that parseTimestamp accepts, or nothing; never throws.
bool tryParseTimestamp(std::string_view text, double& seconds);

// An integer project frame from a caller's time: a number (rounded, halves up), a digit text, or a
// time code converted at fps. Throws OpError for anything else, and for values too large to be a
// frame count.
Frame toFrames(const JsonValue& value, double fps);

}  // namespace rk::timeline
