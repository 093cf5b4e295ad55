// Text length as the editor's limits count it: UTF-16 code units, the unit of the page's strings,
// so a cap means the same here and in the UI. Cuts never split a character.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace rk::timeline {

// UTF-16 units of UTF-8 text (characters beyond U+FFFF count 2; a stray byte counts 1).
std::size_t utf16Length(std::string_view text);

// The longest prefix of whole characters that is at most `units` UTF-16 units long.
std::string_view utf16Prefix(std::string_view text, std::size_t units);

}  // namespace rk::timeline
