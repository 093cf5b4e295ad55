// The recogniser's JSON output reshaped into the canonical transcript: segments of word-timed
// text, with the timestamp texts every reader of a transcript shows.
//
// The recogniser writes each token's raw bytes, so a character split across two tokens is invalid
// UTF-8 until the tokens are joined, and it writes control characters unescaped. The parser
// therefore reads strings as bytes, joins a word's token bytes, and only then validates UTF-8.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace rk::transcript {

struct WordPayload {
  int word_id = 0;  // 1-based over the whole transcript
  int segment_id = 0;
  int index_in_segment = 0;
  std::string word;
  double start_seconds = 0, end_seconds = 0;
  double probability = 0;
};

struct SegPayload {
  int segment_id = 0;  // 1-based, counting kept segments
  double start_seconds = 0, end_seconds = 0;
  std::string text;
  std::vector<WordPayload> words;
};

struct ParsedTranscript {
  std::optional<std::string> language;
  double duration_seconds = 0;
  std::vector<SegPayload> segments;
  std::vector<WordPayload> words;
};

// "HH:MM:SS": whole seconds, truncated; negative counts as 0.
std::string fmtTimestamp(double seconds);
// "HH:MM:SS.mmm": milliseconds rounded, a round-up to 1000 carrying into the seconds.
std::string fmtTimestampPrecise(double seconds);
// The trimmed, lower-cased language code; "" for an absent value or "auto" (detect).
std::string normLanguage(const std::optional<std::string>& value);

// Throws std::runtime_error("whisper-cli JSON parse failed: <why>") for text that is not JSON
// even after the lenient pass.
ParsedTranscript parseWhisperCliJson(std::string_view text);

// The segment and word records of the transcript file.
Json toJson(const WordPayload& word);
Json toJson(const SegPayload& segment);
// Reads the `transcription` record of a transcript file (language, duration_seconds, segments,
// words); throws std::runtime_error for one of the wrong shape.
ParsedTranscript transcriptFromJson(const Json& transcription);

}  // namespace rk::transcript
