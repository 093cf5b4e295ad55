// Reads one JSON text from a request body, strictly: JSON white space may surround the value,
// anything else after it is an error, and arrays and objects nest at most 127 deep. A fault is
// described in the words MCP clients see in the parse-error answer, with its line (from 1) and
// its column in bytes ("EOF while parsing a value at line 1 column 0").
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.h"

namespace rk::mcp {

struct JsonReadError {
  std::string description;  // e.g. "trailing characters"
  std::size_t line = 1;
  std::size_t column = 0;

  // "<description> at line <line> column <column>"
  std::string message() const;
};

// The reading stopped because it was no longer wanted.
struct JsonReadAbandoned {};

// The text holds more values than one request may: reading stopped at the first value past them.
struct JsonReadTooLarge {};

inline constexpr int MAX_JSON_DEPTH = 127;
// Values (members, items and the scalars in them) one text may hold. A parsed value costs tens of
// bytes where its text took a few ("{}" is two bytes read and a node and an empty table kept), and
// each is walked again by the argument checks and the tool: a body within the size bound made of
// millions of tiny values took gigabytes and held the editor thread for seconds. No tool call of
// a real client comes near this many (a thousand captions of a dozen members each are 13,000).
inline constexpr std::size_t MAX_JSON_VALUES = 262'144;

// Expects valid UTF-8 (the connection decodes the body lossily before). A large text takes a while
// to read: `stillWanted`, when given, is asked every few thousand values, and reading stops once it
// answers false. Reading stops too past `maxValues` values.
std::variant<Json, JsonReadError, JsonReadAbandoned, JsonReadTooLarge> readJsonText(
    std::string_view text, const std::function<bool()>& stillWanted = {},
    std::size_t maxValues = MAX_JSON_VALUES);

}  // namespace rk::mcp
