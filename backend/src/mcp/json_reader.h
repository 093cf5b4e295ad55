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

inline constexpr int MAX_JSON_DEPTH = 127;

// Expects valid UTF-8 (the connection decodes the body lossily before). A large text takes a while
// to read: `stillWanted`, when given, is asked every few thousand values, and reading stops once it
// answers false.
std::variant<Json, JsonReadError, JsonReadAbandoned> readJsonText(
    std::string_view text, const std::function<bool()>& stillWanted = {});

}  // namespace rk::mcp
