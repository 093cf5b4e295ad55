#include "mcp/utf8_text.h"

#include <cstdint>

namespace rk::mcp {
namespace {

struct Decoded {
  char32_t c = 0;
  std::size_t length = 0;   // bytes of a valid sequence
  std::size_t invalid = 0;  // bytes to replace when the sequence is invalid
};

// Decodes the sequence at bytes[i] following the well-formed byte table of UTF-8.
Decoded decodeAt(std::string_view bytes, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  std::uint8_t lead = b(i);
  if (lead < 0x80) return {lead, 1, 0};
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, 0, 1};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= bytes.size()) return {0, 0, k};
    std::uint8_t cont = b(i + k);
    std::uint8_t low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
    if (cont < low || cont > high) return {0, 0, k};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, need + 1, 0};
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    Decoded d = decodeAt(bytes, i);
    if (d.length == 0) return false;
    i += d.length;
  }
  return true;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Decoded d = decodeAt(bytes, i);
    if (d.length > 0) {
      out.append(bytes.substr(i, d.length));
      i += d.length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += d.invalid;
    }
  }
  return out;
}

bool isUnicodeWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Length of the white-space character that starts at i, or 0.
std::size_t whiteSpaceAt(std::string_view text, std::size_t i) {
  Decoded d = decodeAt(text, i);
  return d.length > 0 && isUnicodeWhiteSpace(d.c) ? d.length : 0;
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t whiteSpaceBefore(std::string_view text, std::size_t end) {
  std::size_t start = end;
  // Step back over continuation bytes to the lead byte (at most 4 bytes).
  do {
    --start;
  } while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80);
  Decoded d = decodeAt(text, start);
  return d.length == end - start && isUnicodeWhiteSpace(d.c) ? d.length : 0;
}

}  // namespace

std::string_view trimWhiteSpaceEnd(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t n = whiteSpaceBefore(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

std::string_view trimWhiteSpace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t n = whiteSpaceAt(text, start);
    if (n == 0) break;
    start += n;
  }
  return trimWhiteSpaceEnd(text.substr(start));
}

std::vector<std::string_view> splitWhiteSpace(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size()) {
      std::size_t n = whiteSpaceAt(text, i);
      if (n == 0) break;
      i += n;
    }
    std::size_t start = i;
    while (i < text.size() && whiteSpaceAt(text, i) == 0) {
      Decoded d = decodeAt(text, i);
      i += d.length > 0 ? d.length : 1;
    }
    if (i > start) tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

}  // namespace rk::mcp
