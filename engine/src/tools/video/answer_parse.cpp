/*
 * Turns a video model's free text into numbers with regular expressions. citedTimes scans left to
 * right for single times. parseMoment cuts the answer at its Moment headings, takes the first
 * piece with a usable range, then cuts that piece at its Shot headers and reads a range and
 * labelled fields from the blocks. Blocks that do not parse are skipped rather than failing the
 * whole answer. Times come out as seconds, and mmss goes the other way.
 */
#include "tools/video/answer_parse.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>

#include "store/paths.h"

namespace rk::tools::video {

namespace {

bool digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// A UTF-8 text cut to n code points.
std::string cutChars(const std::string& text, std::size_t n) {
  // Steps by the length each lead byte announces, so a character is not split: "éa" cut to 1 keeps
  // both bytes of é. The min at the end covers a last character whose bytes are incomplete.
  std::size_t count = 0, i = 0;
  while (i < text.size() && count < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return text.substr(0, std::min(i, text.size()));
}

// Both arguments come from regex groups that start with digits, so stod has a number to read: "01"
// and "24.567" give 84.567.
double toSeconds(const std::string& m, const std::string& s) {
  return std::stod(m) * 60 + std::stod(s);
}

// A range "M:SS(.sss) <sep> M:SS(.sss)" at the start of the text (after blanks and markup).
const std::regex& rangeAtStart() {
  // std::regex over char matches bytes, so the en, figure and em dashes are spelled as their three
  // UTF-8 bytes. Keep this in step with the pattern in rangeIn, which lacks the anchor and the
  // leading markup.
  static const std::regex re(
      R"(^[\s*_]*(\d{1,2}):(\d{2}(?:\.\d{1,3})?)\s*(?:\xE2\x80\x93|-|\xE2\x80\x92|\xE2\x80\x94|t|o)\s*(\d{1,2}):(\d{2}(?:\.\d{1,3})?))");
  return re;
}

std::optional<std::pair<double, double>> rangeIn(const std::string& text, bool atStart) {
  std::smatch m;
  if (atStart) {
    if (!std::regex_search(text, m, rangeAtStart())) return std::nullopt;
  } else {
    static const std::regex anywhere(
        R"((\d{1,2}):(\d{2}(?:\.\d{1,3})?)\s*(?:\xE2\x80\x93|-|\xE2\x80\x92|\xE2\x80\x94|t|o)\s*(\d{1,2}):(\d{2}(?:\.\d{1,3})?))");
    if (!std::regex_search(text, m, anywhere)) return std::nullopt;
  }
  return std::make_pair(toSeconds(m[1], m[2]), toSeconds(m[3], m[4]));
}

// The text of a "**Label:** value" field in a block, trimmed of markup; "" when absent.
std::string fieldValue(const std::string& block, const std::string& label) {
  // The label goes into the pattern unescaped, so it must hold no regex metacharacters. The colon
  // may stand before or after the closing asterisks: "**Tone/mood:** calm" and "**Tone/mood**:
  // calm" both give "calm".
  const std::regex re("\\**" + label + "\\**\\s*:?\\**\\s*:?\\s*([^\\n]*)", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(block, m, re)) return "";
  std::string v = trim(m[1].str());
  while (!v.empty() && (v.front() == '*' || v.front() == ':')) v = trim(v.substr(1));
  return v;
}

double round3(double v) {
  return std::round(v * 1000) / 1000;
}

}  // namespace

std::vector<CitedTime> citedTimes(const std::string& text) {
  static const std::regex hms(R"(^(\d{1,2}):(\d{2}):(\d{2})(\.\d+)?)");
  static const std::regex ms(R"(^(\d{1,3}):(\d{2})(\.\d+)?)");
  std::vector<CitedTime> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A time may not begin inside a number or a fraction, so "1234:56" yields nothing instead of
    // "234:56".
    if (!digit(text[i]) || (i > 0 && (digit(text[i - 1]) || text[i - 1] == '.'))) {
      ++i;
      continue;
    }
    const std::string rest = text.substr(i, 32);
    std::smatch m;
    std::optional<CitedTime> found;
    // Hours are tried first, since the shorter pattern would take just "1:02" out of
    // "1:02:04.250". Here that text gives 3600 + 120 + 4.25 = 3724.25.
    if (std::regex_search(rest, m, hms) &&
        (i + m.length(0) >= text.size() || !digit(text[i + m.length(0)]))) {
      const double frac = m[4].matched ? std::stod("0" + m[4].str()) : 0;
      found =
          CitedTime{m[0], std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]) + frac};
    } else if (std::regex_search(rest, m, ms) &&
               (i + m.length(0) >= text.size() || !digit(text[i + m.length(0)]))) {
      const double frac = m[3].matched ? std::stod("0" + m[3].str()) : 0;
      found = CitedTime{m[0], std::stod(m[1]) * 60 + std::stod(m[2]) + frac};
    }
    if (found) {
      found->seconds = round3(found->seconds);
      // Jumps past the whole match, or the "02:04" inside "1:02:04" would be read as another time.
      i += found->text.size();
      out.push_back(std::move(*found));
    } else {
      ++i;
    }
  }
  return out;
}

// A heading whose range is missing, reversed or beyond the video is passed over for the next one.
// A moment whose shots all fail is still returned, with shots empty.
std::optional<Moment> parseMoment(const std::string& text, std::optional<double> duration) {
  static const std::regex heading(R"((^|\n)#+[ \t]*Moment[ \t]+\d+[ \t]*)", std::regex::icase);
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // heading start, body start
  for (auto it = std::sregex_iterator(text.begin(), text.end(), heading);
       it != std::sregex_iterator(); ++it) {
    starts.emplace_back(static_cast<std::size_t>(it->position(0)),
                        static_cast<std::size_t>(it->position(0) + it->length(0)));
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1].first : text.size();
    std::string piece = text.substr(starts[k].second, end - starts[k].second);
    const auto range = rangeIn(piece, true);
    if (!range) continue;
    const auto [a, b] = *range;
    if (b <= a) continue;
    // Leaves half a second of slack at the end: for a 60 s video an end of 60.4 is accepted and
    // kept as it is, 60.6 is not.
    if (duration && (a < 0 || b > *duration + 0.5)) continue;
    Moment moment{a, b, "", {}};

    static const std::regex shotHeader(R"(\**Shot[ \t]+\d+\**)", std::regex::icase);
    std::vector<std::pair<std::size_t, std::size_t>> shotAt;  // header start, body start
    for (auto it = std::sregex_iterator(piece.begin(), piece.end(), shotHeader);
         it != std::sregex_iterator(); ++it) {
      shotAt.emplace_back(it->position(0), it->position(0) + it->length(0));
    }
    // Why: after "Why" up to the first shot header, the next "##" line or the end.
    static const std::regex whyRe(R"(\**Why\**\s*:?\s*\**\s*:?)", std::regex::icase);
    std::smatch wm;
    if (std::regex_search(piece, wm, whyRe)) {
      const std::size_t from = static_cast<std::size_t>(wm.position(0) + wm.length(0));
      std::size_t to = piece.size();
      for (const auto& s : shotAt) {
        if (s.first >= from) {
          to = std::min(to, s.first);
          break;
        }
      }
      if (const auto h = piece.find("\n##", from); h != std::string::npos) to = std::min(to, h);
      moment.why = cutChars(trim(piece.substr(from, to - from)), 300);
    }

    // Lies below any real time, so the first shot passes the order test.
    double prevEnd = -1e18;
    for (std::size_t s = 0; s < shotAt.size(); ++s) {
      const std::size_t bodyEnd = s + 1 < shotAt.size() ? shotAt[s + 1].first : piece.size();
      const std::string block = piece.substr(shotAt[s].second, bodyEnd - shotAt[s].second);
      std::smatch tm;
      static const std::regex stampLine(R"(Timestamp[^\n]*)", std::regex::icase);
      if (!std::regex_search(block, tm, stampLine)) continue;
      const auto r = rangeIn(tm[0].str(), false);
      if (!r) continue;
      double in = r->first, out = r->second;
      if (out <= in) continue;
      // Snapping comes before the range test: in a moment from 10 to 20, a shot from 9.4 to 20.8
      // becomes 10 to 20, flush with the moment's edges.
      if (std::abs(in - a) <= 1.0) in = a;
      if (std::abs(out - b) <= 1.0) out = b;
      if (in < a - 1.0 || out > b + 1.0) continue;
      // Shots must run forward; an overlap of up to 0.25 s with the last kept shot passes.
      if (in < prevEnd - 0.25) continue;
      in = std::clamp(in, a, b);
      out = std::clamp(out, a, b);
      // Snapping and clamping can empty a shot: in a moment from 10 to 20, a shot from 20.5 to
      // 20.9 becomes 20 to 20 and is dropped.
      if (out <= in) continue;
      std::vector<std::string> parts;
      const std::string frame = cutChars(fieldValue(block, "What is in frame"), 300);
      if (!frame.empty()) parts.push_back(frame);
      std::string onScreen = fieldValue(block, "On-screen text");
      std::string lowered = onScreen;
      std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // The prompt lets the model write 'none' when there is no text, so such answers add nothing
      // to the description.
      if (!onScreen.empty() && lowered != "none" && lowered != "n/a" && lowered != "'none'") {
        parts.push_back("on-screen: " + cutChars(onScreen, 120));
      }
      const std::string tone = fieldValue(block, "Tone/mood");
      if (!tone.empty()) parts.push_back("tone: " + cutChars(tone, 60));
      std::string description;
      for (std::size_t p = 0; p < parts.size(); ++p) {
        description += (p ? " | " : "") + parts[p];
      }
      moment.shots.push_back({round3(in), round3(out), description});
      prevEnd = out;
    }
    return moment;
  }
  return std::nullopt;
}

std::string mmss(double seconds) {
  if (seconds < 0) seconds = 0;
  // Minutes run on past the hour: 3724.25 gives "62:04.250".
  const int minutes = static_cast<int>(seconds / 60);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%06.3f", minutes, seconds - minutes * 60);
  return buf;
}

}  // namespace rk::tools::video
