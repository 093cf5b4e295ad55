#include "lib/utf8.h"

#include <cstdint>

namespace rk {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at i, 0 when it is invalid, -1 when it is a valid prefix
// cut off by the end of the input.
int sequenceLength(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return 1;
  int len;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return len;
}

// Decodes s; when holdTail is set, a valid prefix cut off at the end is left in tail.
std::string decode(std::string_view s, bool holdTail, std::string* tail) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    int len = sequenceLength(s, i);
    if (len > 0) {
      out.append(s.substr(i, static_cast<std::size_t>(len)));
      i += static_cast<std::size_t>(len);
    } else if (len < 0) {
      if (holdTail) {
        tail->assign(s.substr(i));
        return out;
      }
      out.append(kReplacement);  // an unfinished sequence at the very end
      break;
    } else {
      out.append(kReplacement);
      ++i;
    }
  }
  if (tail) tail->clear();
  return out;
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
  if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string decodeUtf8Lenient(std::string_view bytes) {
  return decode(bytes, false, nullptr);
}

std::string Utf8StreamDecoder::feed(std::string_view chunk) {
  std::string joined = pending_;
  joined.append(chunk);
  return decode(joined, true, &pending_);
}

std::string Utf8StreamDecoder::finish() {
  std::string rest = decode(pending_, false, nullptr);
  pending_.clear();
  return rest;
}

}  // namespace rk
