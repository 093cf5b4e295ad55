/*
 * Steps through UTF-8 text one character at a time; charAt supplies the bytes to advance and the
 * units to count, so length and prefix always agree.
 */
#include "timeline/text_units.h"

namespace rk::timeline {

namespace {

// Byte length and UTF-16 width of the character at `i`; a malformed sequence is one byte wide.
void charAt(std::string_view s, std::size_t i, std::size_t& bytes, std::size_t& units) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 1;
  // A sequence cut off by the end of the text falls back to one byte, which also keeps the loop
  // below from reading past the view.
  if (i + n > s.size()) n = 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) n = 1;
  bytes = n;
  units = n == 4 ? 2 : 1;
}

}  // namespace

std::size_t utf16Length(std::string_view text) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bytes, units;
    charAt(text, i, bytes, units);
    total += units;
    i += bytes;
  }
  return total;
}

std::string_view utf16Prefix(std::string_view text, std::size_t units) {
  std::size_t used = 0, i = 0;
  while (i < text.size()) {
    std::size_t bytes, width;
    charAt(text, i, bytes, width);
    // With "a" and then a four-byte character, a limit of 2 stops here at 1 + 2 > 2 and gives "a".
    if (used + width > units) break;
    used += width;
    i += bytes;
  }
  return text.substr(0, i);
}

}  // namespace rk::timeline
