#include "timeline/caption_chunk.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "timeline/frames.h"
#include "timeline/text_units.h"

namespace rk::timeline {

namespace {

// A cap's value, or nothing when it is not above 0.
std::optional<std::size_t> cap(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  double whole = std::trunc(*value);
  if (whole <= 0) return std::nullopt;
  return static_cast<std::size_t>(whole);
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

bool isSentenceEnd(const std::string& word) {
  std::string_view w = word;
  if (!w.empty() && (w.back() == '"' || w.back() == '\'' || w.back() == ')' || w.back() == ']'))
    w.remove_suffix(1);
  return endsWith(w, ".") || endsWith(w, "!") || endsWith(w, "?") || endsWith(w, "\u2026");
}

std::vector<CaptionPhrase> chunkWords(const std::vector<CaptionWord>& words,
                                      const ChunkOptions& options) {
  auto maxWords = cap(options.maxWords);
  auto maxChars = cap(options.maxCharacters);
  std::vector<CaptionPhrase> phrases;
  CaptionPhrase open;
  std::size_t width = 0;
  auto close = [&] {
    if (open.words.empty()) return;
    open.start = open.words.front().start;
    open.end = open.words.back().end;
    phrases.push_back(std::move(open));
    open = CaptionPhrase{};
    width = 0;
  };
  for (const CaptionWord& word : words) {
    std::size_t length = utf16Length(word.text);
    std::size_t widthWith = open.words.empty() ? length : width + 1 + length;
    bool overWords = maxWords && open.words.size() + 1 > *maxWords;
    bool overChars = maxChars && widthWith > *maxChars;
    if (!open.words.empty() && (overWords || overChars)) {
      close();
      widthWith = length;
    }
    open.text += (open.words.empty() ? "" : " ") + word.text;
    open.words.push_back(word);
    width = widthWith;
    if (isSentenceEnd(word.text)) close();
  }
  close();
  return phrases;
}

std::vector<CaptionSpan> fitSpans(const std::vector<std::pair<double, double>>& spans,
                                  const FitOptions& options) {
  Frame gap = std::isfinite(options.maxGapFrames)
                  ? std::max<Frame>(0, static_cast<Frame>(std::trunc(options.maxGapFrames)))
                  : 0;
  std::vector<CaptionSpan> kept;
  for (const auto& [rawIn, rawOut] : spans) {
    Frame in = static_cast<Frame>(roundHalfUp(rawIn));
    Frame out = static_cast<Frame>(roundHalfUp(rawOut));
    if (out <= in) out = in + 1;
    if (!kept.empty()) {
      CaptionSpan& last = kept.back();
      if (in < last.out) last.out = in;
      if (last.out <= last.in)
        kept.pop_back();
      else if (in - last.out <= gap)
        last.out = in;
    }
    if (in >= options.limit) continue;
    out = std::min(out, options.limit);
    if (out <= in) continue;
    kept.push_back({in, out});
  }
  if (gap > 0 && !kept.empty()) kept.back().out = std::min(kept.back().out + gap, options.limit);
  return kept;
}

}  // namespace rk::timeline
