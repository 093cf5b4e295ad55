// Reading SRT and WebVTT files into timed cues for captions. The text comes from someone else's
// file and ends up in subtitle lines at export, so override blocks and markup tags are removed;
// nothing legitimate is dropped silently (a cue with text and a backwards time is refused rather
// than skipped, which would look like success).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.h"

namespace rk::timeline {

enum class SubtitleFormat { Srt, Vtt };

struct SubtitleCue {
  std::string text;
  double start = 0, end = 0;  // seconds as written in the file
};

// A file that cannot be read as captions; the message says why. The file is the user's, so this
// is an expected outcome, not a fault.
class SubtitleParseError : public rk::TavroError {
 public:
  explicit SubtitleParseError(const std::string& message)
      : TavroError("subtitle_parse", message, true) {}
};

// The format by extension (ignoring case): .srt, .vtt or .webvtt; nothing for anything else.
std::optional<SubtitleFormat> subtitleFormat(std::string_view nameOrPath);

// The cues sorted by start (equal starts keep file order). Throws SubtitleParseError.
std::vector<SubtitleCue> parseSubtitles(std::string_view fileText, SubtitleFormat format);

}  // namespace rk::timeline
