// Frame arithmetic, identifiers and time codes. Operations take frame rates only from canvasFps and
// turn every caller-supplied time into frames through toFrames. The seconds view of a document is
// built by the JSON module (document_json.h), since it is a view of the stored form.
#pragma once
#include <string>
#include <string_view>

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

// prefix + "_" + 8 lower-case hex digits from a random source, e.g. "clip_3f9a1c2b".
std::string newId(std::string_view prefix);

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
