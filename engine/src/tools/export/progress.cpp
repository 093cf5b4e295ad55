/*
 * Turns ffmpeg's progress text into records, and written time, total and speed into a fraction and
 * a time left to show. ProgressReader::feed adds each chunk to its buffer, gives the whole buffer
 * to parseProgressBlocks and keeps the returned rest, so a block cut at any point is read once its
 * closing line has arrived. Values that cannot be read count as 0 instead of raising an error.
 */
#include "tools/export/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace rk::exporting {

namespace {

// The cast to unsigned char is needed because std::isspace is undefined for negative values, which
// bytes above 127 can be.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A leading-number parse: "1.53x" is 1.53; empty or non-numeric ("N/A") is 0.
double leadingNumber(std::string_view s) {
  // strtod needs a terminated string, which a view does not promise, hence the copy.
  std::string text(trim(s));
  if (text.empty()) return 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // No digits read leaves end at the start of the text; the finite check drops "inf" and "nan",
  // which strtod accepts.
  if (end == text.c_str() || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

// "01:02:03.5" gives ((1 * 60 + 2) * 60 + 3.5) * 1000 = 3,723,500. Minutes and seconds are checked
// for digits, not for range, and a leading minus sign fails the digit check and gives 0.
double hhmmssToMs(std::string_view text) {
  text = trim(text);
  // hours (any digits) : MM : SS(.fraction)
  const auto c1 = text.find(':');
  if (c1 == std::string_view::npos || c1 == 0) return 0;
  const auto c2 = text.find(':', c1 + 1);
  // The second colon must stand exactly three places after the first, which fixes the minutes at
  // two characters.
  if (c2 == std::string_view::npos || c2 != c1 + 3) return 0;
  auto digits = [](std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view h = text.substr(0, c1), m = text.substr(c1 + 1, 2),
                         sec = text.substr(c2 + 1);
  if (!digits(h) || !digits(m)) return 0;
  if (sec.size() < 2 || !digits(sec.substr(0, 2))) return 0;
  if (sec.size() > 2) {
    if (sec[2] != '.' || (sec.size() > 3 && !digits(sec.substr(3)))) return 0;
  }
  const double hours = std::strtod(std::string(h).c_str(), nullptr);
  const double minutes = std::strtod(std::string(m).c_str(), nullptr);
  const double seconds = std::strtod(std::string(sec).c_str(), nullptr);
  return ((hours * 60 + minutes) * 60 + seconds) * 1000;
}

ParsedBlocks parseProgressBlocks(std::string_view text) {
  ParsedBlocks out;
  std::map<std::string, std::string> fields;
  std::size_t start = 0, restFrom = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;
    const std::string_view line = trim(text.substr(start, nl - start));
    start = nl + 1;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    const std::string key(trim(line.substr(0, eq)));
    const std::string value(trim(line.substr(eq + 1)));
    if (key != "progress") {
      fields[key] = value;
      continue;
    }
    RenderProgress r;
    auto field = [&](const char* k) -> const std::string* {
      auto it = fields.find(k);
      return it == fields.end() ? nullptr : &it->second;
    };
    r.frame = static_cast<std::int64_t>(
        std::max(0.0, std::round(field("frame") ? leadingNumber(*field("frame")) : 0)));
    r.fps = std::max(0.0, field("fps") ? leadingNumber(*field("fps")) : 0);
    // Both out_time_us and out_time_ms carry microseconds.
    if (auto* us = field("out_time_us")) {
      r.outMs = std::max(0.0, leadingNumber(*us) / 1000);
    } else if (auto* ms = field("out_time_ms")) {
      r.outMs = std::max(0.0, leadingNumber(*ms) / 1000);
    } else if (auto* t = field("out_time")) {
      r.outMs = std::max(0.0, hhmmssToMs(*t));
    }
    r.speed = std::max(0.0, field("speed") ? leadingNumber(*field("speed")) : 0);
    r.done = value == "end";
    out.records.push_back(r);
    fields.clear();
    // Moves only past a closing line, so the lines of an unfinished block stay in the rest and are
    // parsed again with the next chunk; the local field map need not survive the call.
    restFrom = start;
  }
  out.rest = std::string(text.substr(restFrom));
  return out;
}

void ProgressReader::feed(std::string_view chunk) {
  buffer_.append(chunk);
  ParsedBlocks parsed = parseProgressBlocks(buffer_);
  buffer_ = std::move(parsed.rest);
  // Cut only after parsing, so complete blocks in a large chunk are still reported.
  if (buffer_.size() > 64000) buffer_ = buffer_.substr(buffer_.size() - 8000);
  for (const auto& r : parsed.records) {
    if (onBlock_) onBlock_(r);
  }
}

double progressFraction(double writtenMs, double totalMs) {
  // Written as negations so that NaN gives 0 as well.
  if (!(totalMs > 0) || !(writtenMs > 0)) return 0;
  return std::min(1.0, writtenMs / totalMs);
}

std::optional<double> etaSeconds(double writtenMs, double totalMs, double speed) {
  if (!(totalMs > 0) || !(speed > 0)) return std::nullopt;
  if (writtenMs >= totalMs) return 0.0;
  // With 30,000 of 90,000 ms written at speed 2, 60 s of output remain and take 30 s.
  return (totalMs - writtenMs) / 1000 / speed;
}

std::string formatEta(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "";
  // Rounded up before the unit is chosen, so 59.2 shows as "1m 00s". Hours are not split off: 3700
  // is "61m 40s".
  const long s = static_cast<long>(std::ceil(*seconds));
  if (s < 60) return std::to_string(s) + "s";
  const long sec = s % 60;
  return std::to_string(s / 60) + "m " + (sec < 10 ? "0" : "") + std::to_string(sec) + "s";
}

}  // namespace rk::exporting
