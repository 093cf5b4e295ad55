#include "timeline/subtitle_parse.h"

#include <algorithm>
#include <cctype>
#include <regex>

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

const std::regex& timingPattern() {
  static const std::regex re(
      R"(^\s*(?:(\d{1,3}):)?(\d{1,2}):(\d{1,2})[.,](\d{1,3})\s*-->\s*(?:(\d{1,3}):)?(\d{1,2}):(\d{1,2})[.,](\d{1,3}))");
  return re;
}

// Milliseconds of one time: groups h, m, s, fraction starting at `first`.
long long millis(const std::smatch& m, int first) {
  long long h = m[first].matched ? std::stoll(m[first].str()) : 0;
  long long mi = std::stoll(m[first + 1].str());
  long long s = std::stoll(m[first + 2].str());
  std::string frac = m[first + 3].str();
  frac.resize(3, '0');
  return ((h * 60 + mi) * 60 + s) * 1000 + std::stoll(frac);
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

std::string clean(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  static const std::regex overrideBlock(R"(\{\\[^}]*\})");
  static const std::regex tag(R"(</?[A-Za-z][^>]*>)");
  joined = std::regex_replace(joined, overrideBlock, "");
  joined = std::regex_replace(joined, tag, "");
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
    std::smatch m;
    if (std::regex_search(lines[i], m, timingPattern())) {
      ++i;
    } else if (i + 1 < n && std::regex_search(lines[i + 1], m, timingPattern())) {
      i += 2;
    } else {
      throw SubtitleParseError("malformed cue timing at line " + std::to_string(i + 1));
    }
    long long startMs = millis(m, 1), endMs = millis(m, 5);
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
