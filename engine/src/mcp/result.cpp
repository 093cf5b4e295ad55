/*
 * Converts between the loosely typed JSON an agent sends and the text and envelopes the bridge
 * uses. Member lookups go through one recursive value-to-text conversion, while trimming decodes
 * UTF-8 one character at a time so that multi-byte spaces are recognised. The functions share no
 * state and can be called in any order.
 */
#include "mcp/result.h"

#include <cmath>
#include <cstdio>

namespace rk::bridge {
namespace {

std::string numberText(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  const double d = value.get<double>();
  if (std::isnan(d)) return "NaN";
  // Has to come before the whole-number test, because infinity equals its own truncation.
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Whole numbers print without a fraction, as an agent wrote them ("25", not "25.0").
  if (d == std::trunc(d) && std::fabs(d) < 1e21) {
    // Below 1e21 a whole number has at most 21 digits, so with a sign and the terminator it fits
    // in 32 bytes.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  return value.dump();
}

std::string valueText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return numberText(value);
    case Json::value_t::array: {
      std::string out;
      // A flag marks the first element because the output can still be empty after it: [null, 1]
      // must give ",1", and [1, null, "a"] gives "1,,a".
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        if (!item.is_null()) out += valueText(item);
      }
      return out;
    }
    default:
      return "[object Object]";
  }
}

// Decodes one UTF-8 character at `i`; answers 0xFFFD for a malformed one and moves past it.
char32_t decodeAt(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length; 0 marks a byte that cannot start a character, such
  // as a stray continuation byte.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2 80
  // 89 gives 2, then 0x80, then 0x2009, a thin space.
  char32_t c = len == 1 ? b0 : b0 & (0x3F >> (len - 1));
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

bool isSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

Json textResult(Json value, bool isError) {
  // Invalid UTF-8 inside a non-string value is replaced while dumping; the default handler would
  // throw instead.
  std::string text = value.is_string() ? std::move(value.get_ref<std::string&>())
                                       : value.dump(2, ' ', false, Json::error_handler_t::replace);
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})},
              {"isError", isError}};
}

Json bridgeError(const std::string& message) {
  return Json{{"__mcpError", message}};
}

bool isRefusal(const Json& result) {
  if (!result.is_object()) return false;
  const auto ok = result.find("ok");
  return ok != result.end() && ok->is_boolean() && !ok->get<bool>();
}

std::string memberText(const Json& container, const char* key) {
  if (!container.is_object()) return {};
  const auto it = container.find(key);
  return it == container.end() ? std::string() : valueText(*it);
}

bool isGiven(const Json& container, const char* key) {
  if (!container.is_object()) return false;
  const auto it = container.find(key);
  if (it == container.end() || it->is_null()) return false;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) {
    const double d = it->get<double>();
    // NaN counts as not given, like zero. Arrays and objects count as given even when empty.
    return d != 0 && !std::isnan(d);
  }
  return true;
}

std::string trimText(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  // Forward: stop at the first character that is not a space.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!isSpace(decodeAt(text, i))) {
      begin = at;
      break;
    }
    // Moves past each leading space, so text made only of spaces ends with begin at its size and
    // gives "".
    begin = i;
  }
  // Backward: the end is after the last character that is not a space.
  end = begin;
  // This scan also runs forward, since characters vary in length. For " a b " begin is 1 and end
  // becomes 2, then 4, which gives "a b" with the inner space kept.
  for (std::size_t i = begin; i < text.size();) {
    if (!isSpace(decodeAt(text, i))) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string encodeRouteSegment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // The unsigned value keeps both hex indexes within 0 to 15: '/' is 0x2F and becomes "%2F", and
    // a two-byte character becomes two escapes.
    const auto b = static_cast<unsigned char>(ch);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      std::string_view("-_.!~*'()").find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    }
  }
  return out;
}

}  // namespace rk::bridge
