// Lenient readers over the seconds-view JSON that the render side works on: a value of the wrong
// type reads as absent, never as an error, so a malformed field resolves to its neutral value.
#pragma once
#include <cmath>
#include <optional>
#include <string>

#include "lib/json.h"

namespace rk::render {

// The member of a record; a null value for a missing key or a value that is not a record.
inline const Json& at(const Json& record, const char* key) {
  static const Json kNull;
  if (!record.is_object()) return kNull;
  auto it = record.find(key);
  return it == record.end() ? kNull : *it;
}

// A finite number, or nothing.
inline std::optional<double> numberOf(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  double n = value.get<double>();
  return std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
}

inline std::optional<double> numberAt(const Json& record, const char* key) {
  return numberOf(at(record, key));
}

inline const std::string* textAt(const Json& record, const char* key) {
  const Json& v = at(record, key);
  return v.is_string() ? v.get_ptr<const std::string*>() : nullptr;
}

// True only for the boolean true.
inline bool isTrue(const Json& record, const char* key) {
  const Json& v = at(record, key);
  return v.is_boolean() && v.get<bool>();
}

// Halves away from zero toward +infinity, as the editor's rounding does: 2.5 -> 3, -2.5 -> -2.
inline double roundHalfUp(double x) {
  return std::floor(x + 0.5);
}

inline std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

}  // namespace rk::render
