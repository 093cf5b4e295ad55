// The one JSON type of the program: insertion-ordered, so documents keep their key order and
// serialise the same way every time.
#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace rk {
using Json = nlohmann::ordered_json;

// The members of an object, to be appended to directly when the names are known to be distinct:
// the ordered object's own insert looks every name up first, which is quadratic in the number of
// members (an object of 250,000 names took minutes).
inline Json::object_t::Container& membersOf(Json& object) {
  return static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
}

// The text form of a JSON value that leaves the process (a frame to the page, a request body, a
// file): text that is not UTF-8 (a Linux file name may hold any bytes) is written with U+FFFD in
// place of each bad sequence, where a strict dump would throw on whatever thread was writing.
inline std::string dumpText(const Json& value, int indent = -1) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// The value stored under `key`, or null when the value is not an object or has no such member.
inline const Json& memberOf(const Json& obj, const char* key) {
  static const Json null;
  if (!obj.is_object()) return null;
  auto it = obj.find(key);
  return it == obj.end() ? null : *it;
}

// The text stored under `key`, or "" when the value is not an object or the key holds no text.
inline std::string textOf(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace rk
