#include "timeline/subtitle_parse.h"

#include <algorithm>
#include <cctype>

#include "timeline/frames.h"

namespace rk::timeline {

namespace {

// Width in bytes of a white-space character at the front (or, with `back`, the end) of `s`, as
// the page trims: ASCII white space, no-break and typographic spaces, line separators, BOM.
std::size_t spaceWidth(std::string_view s, bool back) {
  static const std::string_view kSpaces[] = {
      "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
  if (s.empty()) return 0;
  char c = back ? s.back() : s.front();
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
  for (std::string_view sp : kSpaces) {
    if (s.size() < sp.size()) continue;
    if ((back ? s.substr(s.size() - sp.size()) : s.substr(0, sp.size())) == sp) return sp.size();
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t w = spaceWidth(s, false)) s.remove_prefix(w);
  while (std::size_t w = spaceWidth(s, true)) s.remove_suffix(w);
  return s;
}

std::string_view trimStart(std::string_view s) {
  while (std::size_t w = spaceWidth(s, false)) s.remove_prefix(w);
  return s;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A run of up to `most` digits at `pos` (the whole run: a longer run does not match); its
// value, or nothing.
std::optional<long long> digitRun(std::string_view s, std::size_t& pos, std::size_t most) {
  std::size_t end = pos;
  while (end < s.size() && isDigit(s[end])) ++end;
  if (end == pos || end - pos > most) return std::nullopt;
  long long value = 0;
  for (std::size_t i = pos; i < end; ++i) value = value * 10 + (s[i] - '0');
  pos = end;
  return value;
}

// One time, [H:]M:S followed by "." or "," and 1 to 3 digits of fraction, in milliseconds. Each
// field is a whole run of digits; the fraction of the last time on a line may be followed by more
// digits (the first three count), the other must end within three.
std::optional<long long> scanTime(std::string_view s, std::size_t& pos, bool last) {
  std::size_t p = pos;
  std::size_t firstStart = p;
  auto first = digitRun(s, p, 3);
  if (!first || p >= s.size() || s[p] != ':') return std::nullopt;
  std::size_t firstLen = p - firstStart;
  ++p;
  auto second = digitRun(s, p, 2);
  if (!second || p >= s.size()) return std::nullopt;
  long long hours = 0, minutes = 0, seconds = 0;
  if (s[p] == ':') {
    ++p;
    auto third = digitRun(s, p, 2);
    if (!third) return std::nullopt;
    hours = *first;
    minutes = *second;
    seconds = *third;
  } else {
    if (firstLen > 2) return std::nullopt;
    minutes = *first;
    seconds = *second;
  }
  if (p >= s.size() || (s[p] != '.' && s[p] != ',')) return std::nullopt;
  ++p;
  std::size_t fracStart = p;
  while (p < s.size() && isDigit(s[p]) && p - fracStart < 3) ++p;
  if (p == fracStart) return std::nullopt;
  if (!last && p < s.size() && isDigit(s[p])) return std::nullopt;
  std::string frac(s.substr(fracStart, p - fracStart));
  frac.resize(3, '0');
  pos = p;
  return ((hours * 60 + minutes) * 60 + seconds) * 1000 + std::stoll(frac);
}

std::size_t skipSpace(std::string_view s, std::size_t pos) {
  while (std::size_t w = spaceWidth(s.substr(pos), false)) pos += w;
  return pos;
}

struct Timing {
  long long startMs, endMs;
};

// A timing line: white space, a time, white space, "-->", white space, a time, then anything (cue
// settings). Read in one pass: the line is someone else's and may be any length.
std::optional<Timing> scanTiming(std::string_view line) {
  std::size_t p = skipSpace(line, 0);
  auto start = scanTime(line, p, false);
  if (!start) return std::nullopt;
  p = skipSpace(line, p);
  if (line.substr(p, 3) != "-->") return std::nullopt;
  p = skipSpace(line, p + 3);
  auto end = scanTime(line, p, true);
  if (!end) return std::nullopt;
  return Timing{*start, *end};
}

bool startsWithWord(std::string_view line, std::string_view word) {
  if (line.substr(0, word.size()) != word) return false;
  return line.size() == word.size() || std::isspace(static_cast<unsigned char>(line[word.size()]));
}

// True for a WebVTT block that carries no cue: the header, NOTE, STYLE or REGION.
bool isVttMetaBlock(std::string_view line) {
  std::string_view t = trim(line);
  return t.substr(0, 6) == "WEBVTT" || startsWithWord(t, "NOTE") || startsWithWord(t, "STYLE") ||
         startsWithWord(t, "REGION");
}

// Removes every "{\...}" override block. One pass: an opening without its closing brace keeps the
// rest of the text as it is.
std::string withoutOverrideBlocks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '\\') {
      std::size_t close = text.find('}', i + 2);
      if (close == std::string::npos) break;
      i = close + 1;
      continue;
    }
    out += text[i++];
  }
  out.append(text, i, std::string::npos);
  return out;
}

bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Removes every tag: "<", an optional "/", a letter, then anything up to ">". A "<" that does not
// open a tag (5 < 6) stays, and so does everything after an unclosed one.
std::string withoutTags(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      std::size_t letter = i + 1;
      if (letter < text.size() && text[letter] == '/') ++letter;
      if (letter < text.size() && isAsciiLetter(text[letter])) {
        std::size_t close = text.find('>', letter + 1);
        if (close == std::string::npos) break;
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  out.append(text, i, std::string::npos);
  return out;
}

std::string clean(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  joined = withoutOverrideBlocks(joined);
  joined = withoutTags(joined);
  std::erase(joined, '\r');
  std::string out;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto nl = joined.find('\n', start);
    std::string_view line = std::string_view(joined).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start);
    line = trim(line);
    if (!line.empty()) out += (out.empty() ? "" : "\n") + std::string(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return std::string(trim(out));
}

std::vector<std::string> splitLines(std::string_view text) {
  std::string normal;
  normal.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normal += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normal += text[i];
    }
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = normal.find('\n', start);
    lines.push_back(normal.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::optional<SubtitleFormat> subtitleFormat(std::string_view nameOrPath) {
  std::string_view name = trim(nameOrPath);
  std::size_t i = name.size();
  while (i > 0 && std::isalnum(static_cast<unsigned char>(name[i - 1]))) --i;
  if (i == 0 || i == name.size() || name[i - 1] != '.') return std::nullopt;
  std::string ext(name.substr(i));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "srt") return SubtitleFormat::Srt;
  if (ext == "vtt" || ext == "webvtt") return SubtitleFormat::Vtt;
  return std::nullopt;
}

std::vector<SubtitleCue> parseSubtitles(std::string_view fileText, SubtitleFormat format) {
  if (fileText.substr(0, 3) == "\xEF\xBB\xBF") fileText.remove_prefix(3);
  std::vector<std::string> lines = splitLines(fileText);
  bool vtt = format == SubtitleFormat::Vtt;
  if (vtt) {
    std::string_view rest = fileText;
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
      rest.remove_prefix(1);
    if (trimStart(rest).substr(0, 6) != "WEBVTT")
      throw SubtitleParseError("not a WebVTT file — the WEBVTT header is missing");
  }

  auto blank = [&](std::size_t i) { return trim(lines[i]).empty(); };
  std::vector<SubtitleCue> cues;
  std::size_t i = 0, n = lines.size();
  while (i < n) {
    if (blank(i)) {
      ++i;
      continue;
    }
    if (vtt && isVttMetaBlock(lines[i])) {
      while (i < n && !blank(i)) ++i;
      continue;
    }
    std::size_t firstLine = i;
    std::optional<Timing> timing = scanTiming(lines[i]);
    if (timing) {
      ++i;
    } else if (i + 1 < n && (timing = scanTiming(lines[i + 1]))) {
      i += 2;
    } else {
      throw SubtitleParseError("malformed cue timing at line " + std::to_string(i + 1));
    }
    long long startMs = timing->startMs, endMs = timing->endMs;
    std::vector<std::string> text;
    while (i < n && !blank(i)) text.push_back(lines[i++]);
    std::string cleaned = clean(text);
    if (cleaned.empty()) continue;
    double start = startMs / 1000.0, end = endMs / 1000.0;
    if (endMs <= startMs)
      throw SubtitleParseError("cue at line " + std::to_string(firstLine + 1) +
                               " ends at or before it starts (" + formatNumber(start) + "s -> " +
                               formatNumber(end) + "s)");
    cues.push_back({cleaned, start, end});
  }
  if (cues.empty()) throw SubtitleParseError("the file contains no captions");
  std::stable_sort(cues.begin(), cues.end(),
                   [](const SubtitleCue& a, const SubtitleCue& b) { return a.start < b.start; });
  return cues;
}

}  // namespace rk::timeline
