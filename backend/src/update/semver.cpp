/*
 * Reads version text into numbers and identifier lists, writes it back and orders two versions.
 * Parsing cuts the text from the right, build part first, then pre-release, then the three
 * numbers, and one bad piece makes the whole result empty. The comparison leans on what parsing
 * has checked, above all that numeric pre-release identifiers have no leading zeros, so a SemVer
 * filled by hand must keep that rule.
 */
#include "update/semver.h"

#include <algorithm>
#include <cctype>

namespace rk::update {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifierChars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
  });
}

// Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below cannot
// overflow. 0 is accepted; an empty text and 01 are not.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!allDigits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// An empty part is refused, so an empty text, "a..b" and "a." fail. Build identifiers are read
// with numericRule false and may be 001.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numericRule) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (!identifierChars(part)) return std::nullopt;
    // A numeric pre-release identifier has no leading zero.
    if (numericRule && allDigits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string joinDots(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

int compareIdentifier(const std::string& a, const std::string& b) {
  const bool an = allDigits(a), bn = allDigits(b);
  if (an && bn) {
    // Without leading zeros the longer number is the larger: 9 ranks below 10 by length, and equal
    // lengths compare digit by digit. Nothing is converted, so long numbers cannot overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::string SemVer::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + joinDots(pre);
  if (!build.empty()) out += "+" + joinDots(build);
  return out;
}

std::optional<SemVer> parseSemVer(std::string_view text) {
  SemVer v;
  // The plus sign is looked for first because a build part may hold dashes: in 1.2.3+a-b the dash
  // starts no pre-release.
  std::size_t plus = text.find('+');
  std::string_view head = text.substr(0, plus);
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
  }
  std::size_t dash = head.find('-');
  std::string_view core = head.substr(0, dash);
  if (dash != std::string_view::npos) {
    auto pre = identifiers(head.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
  }
  std::size_t d1 = core.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  std::size_t d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(core.substr(0, d1));
  auto minor = number(core.substr(d1 + 1, d2 - d1 - 1));
  auto patch = number(core.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compareSemVer(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release ranks below its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compareIdentifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // The shared identifiers are equal here, so the shorter list ranks lower: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

}  // namespace rk::update
