// Text helpers for the MCP server's HTTP reading: UTF-8 validation and lossy decoding, and
// trimming and splitting at Unicode white space (the White_Space property, not just ASCII).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace rk::mcp {

bool isValidUtf8(std::string_view bytes);
// Replaces every invalid sequence (its maximal valid prefix, or one byte) with U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);
bool isUnicodeWhiteSpace(char32_t c);
// Both expect valid UTF-8.
std::string_view trimWhiteSpace(std::string_view text);
std::string_view trimWhiteSpaceEnd(std::string_view text);
std::vector<std::string_view> splitWhiteSpace(std::string_view text);

}  // namespace rk::mcp
