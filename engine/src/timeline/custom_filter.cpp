#include "timeline/custom_filter.h"
#include "lib/text.h"

#include <algorithm>
#include <cctype>

namespace rk::timeline {

const std::vector<std::string_view>& customFilterNames() {
  // Picture-only filters that read no files, draw no text and take plain numbers.
  static const std::vector<std::string_view> names = {"boxblur",
                                                      "colorbalance",
                                                      "colorchannelmixer",
                                                      "colorcontrast",
                                                      "colortemperature",
                                                      "eq",
                                                      "exposure",
                                                      "gblur",
                                                      "hflip",
                                                      "hqdn3d",
                                                      "hue",
                                                      "monochrome",
                                                      "negate",
                                                      "noise",
                                                      "tmix",
                                                      "unsharp",
                                                      "vflip",
                                                      "vibrance",
                                                      "vignette"};
  return names;
}

namespace {

bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A lower-case name at `p`: a letter, then letters, digits or "_".
std::string_view name(std::string_view s, std::size_t& p) {
  std::size_t start = p;
  if (p >= s.size() || !isLower(s[p])) return {};
  while (p < s.size() && (isLower(s[p]) || isDigit(s[p]) || s[p] == '_')) ++p;
  return s.substr(start, p - start);
}

bool digits(std::string_view s, std::size_t& p) {
  std::size_t start = p;
  while (p < s.size() && isDigit(s[p])) ++p;
  return p > start;
}

// One option: an optional "name=", an optional "-", then 12, 1.5 or .5.
bool numericOption(std::string_view s, std::size_t& p) {
  if (!name(s, p).empty()) {
    if (p >= s.size() || s[p] != '=') return false;
    ++p;
  }
  if (p < s.size() && s[p] == '-') ++p;
  bool whole = digits(s, p);
  if (p < s.size() && s[p] == '.') {
    ++p;
    return digits(s, p);
  }
  return whole;
}

// The filter's name when the text is "name", or "name=" followed by options joined by ":".
// Read in one pass, never by backtracking: the text is a caller's.
std::optional<std::string_view> filterName(std::string_view s) {
  std::size_t p = 0;
  std::string_view filter = name(s, p);
  if (filter.empty()) return std::nullopt;
  if (p == s.size()) return filter;
  if (s[p] != '=') return std::nullopt;
  do {
    ++p;
    if (!numericOption(s, p)) return std::nullopt;
  } while (p < s.size() && s[p] == ':');
  if (p != s.size()) return std::nullopt;
  return filter;
}

}  // namespace

std::optional<std::string> customFilterRefusal(std::string_view raw) {
  std::string_view text = trimAsciiSpace(raw);
  const auto& names = customFilterNames();
  std::string list;
  for (std::string_view n : names) list += (list.empty() ? "" : ", ") + std::string(n);
  std::optional<std::string_view> filter;
  if (text.size() <= 200) filter = filterName(text);
  if (!filter || std::find(names.begin(), names.end(), *filter) == names.end())
    return "a custom effect must be one filter from this list with numeric options only (" + list +
           "), for example hue=h=90:s=1.2.";
  return std::nullopt;
}

}  // namespace rk::timeline
