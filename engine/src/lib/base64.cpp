/*
 * Turns base64 text into bytes through a bit accumulator, and cuts a data URL down to what follows
 * its first comma. The decoder doesn't strip the prefix itself: the ':' in it would make it throw.
 */
#include "lib/base64.h"

#include <stdexcept>
#include <string>

namespace rk {

Bytes decodeBase64(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int v = -1;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else if (c == '=') {
      padding = true;
      continue;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      continue;
    }
    // After the first '=' only more '=' or white space may follow.
    if (v < 0 || padding) {
      throw std::invalid_argument("invalid base64 character at " + std::to_string(i));
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      // "TW" is 19 and 22, which makes 12 bits: the top 8 give 77 and 4 wait for the next
      // character.
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string_view stripDataUrlPrefix(std::string_view text) {
  if (text.substr(0, 5) != "data:") return text;
  const auto comma = text.find(',');
  return comma == std::string_view::npos ? text : text.substr(comma + 1);
}

}  // namespace rk
