/*
 * Converts the recogniser's JSON into segments and words, and writes and reads the canonical form
 * that is cached. A token may hold only part of a character, so parseWhisperCliJson escapes raw
 * bytes before parsing, restores them per token, joins tokens into words and only then cleans the
 * text; cleaning any earlier would destroy split characters. The toJson functions and
 * transcriptFromJson are the two halves of the cache format, so a field changed in one must be
 * changed in the other.
 */
#include "tools/transcript/whisper_json.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "lib/text.h"
#include "lib/utf8.h"

namespace rk::transcript {

namespace {

// Bytes at or above 0x80 inside JSON strings travel through the JSON parser as these private
// code points, so a token holding half a character survives parsing and its bytes can be joined
// with its neighbour's before anything judges them as UTF-8.
constexpr unsigned BYTE_CARRIER = 0xF700;

// The text with every raw byte of 0x80 or above inside a string written as \uF7xx and every raw
// control character inside a string written as \u00xx; everything else unchanged.
std::string escapeRawBytes(std::string_view text) {
  // Walks the text with two flags: whether it is inside a string, and whether the previous byte
  // was a backslash. Without the second, an escaped quote would look like the string's end and
  // everything after it would be treated the wrong way round.
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool inString = false;
  bool escaped = false;
  char buf[8];
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(ch);
      continue;
    }
    if (escaped) {
      escaped = false;
      out.push_back(ch);
      continue;
    }
    if (c == '\\') {
      escaped = true;
      out.push_back(ch);
    } else if (c == '"') {
      inString = false;
      out.push_back(ch);
    } else if (c < 0x20) {
      // JSON forbids raw control characters inside strings, so the parser would reject the whole
      // document over one of them.
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\u%04x", BYTE_CARRIER + c);
      out += buf;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// The carried bytes turned back into raw bytes; other characters keep their UTF-8 form.
std::string restoreRawBytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // U+F780..U+F7FF is EF 9E 80 .. EF 9F BF in UTF-8.
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      const auto b2 = static_cast<unsigned char>(s[i + 2]);
      if ((b1 == 0x9E || b1 == 0x9F) && (b2 & 0xC0) == 0x80) {
        // Rebuilds the code point from its three UTF-8 bytes. EF 9F 83 gives F000 + 07C0 + 3 =
        // F7C3, and taking off the carrier leaves the byte C3.
        const unsigned cp = 0xF000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        if (cp >= BYTE_CARRIER + 0x80 && cp <= BYTE_CARRIER + 0xFF) {
          out.push_back(static_cast<char>(cp - BYTE_CARRIER));
          // Together with the loop's own step this passes all three bytes of the carrier.
          i += 2;
          continue;
        }
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Valid UTF-8 (bad sequences as U+FFFD) without control characters other than blanks: a stray
// control byte from the recogniser must not reach a caption or a subtitle line.
std::string cleanText(std::string_view bytes) {
  // Needs the bytes of a whole word or segment, since a half character would become U+FFFD here.
  // After decoding, the loop can test single bytes, because those of a multi-byte character are
  // all 0x80 or above.
  const std::string valid = decodeUtf8Lenient(bytes);
  std::string out;
  out.reserve(valid.size());
  for (char ch : valid) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x7F) continue;
    if (c < 0x20) {
      // Tabs and line breaks become blanks instead of vanishing, so the words on either side don't
      // run together.
      if (c == '\t' || c == '\n' || c == '\r') out.push_back(' ');
      continue;
    }
    out.push_back(ch);
  }
  return out;
}

std::string trimmed(std::string_view s) {
  return std::string(trimAsciiSpace(s));
}

// Converts milliseconds to seconds, so 1500 gives 1.5. The fallback is already in seconds and is
// returned as it is, also when the record isn't an object.
double msAt(const Json& record, const char* key, double fallback) {
  if (!record.is_object()) return fallback;
  const auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return fallback;
  return it->get<double>() / 1000.0;
}

// The result may not be valid UTF-8, so it has to pass through cleanText before it is stored as
// text. The record must be an object.
std::string rawText(const Json& record) {
  const auto it = record.find("text");
  if (it == record.end() || !it->is_string()) return {};
  return restoreRawBytes(it->get<std::string>());
}

// Matches the recogniser's markers such as "[_BEG_]". Bracketed speech notes such as "[music]"
// lack the underscore and are kept.
bool isSpecialToken(std::string_view bytes) {
  const auto t = trimAsciiSpace(bytes);
  return t.size() >= 2 && t[0] == '[' && t[1] == '_';
}

bool startsWithSpace(std::string_view bytes) {
  return !bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\n' ||
                            bytes[0] == '\r' || bytes[0] == '\v' || bytes[0] == '\f');
}

// A word still being assembled: its bytes are uncleaned because the next token may complete a
// character, and `ps` has one entry per token that carried a probability.
struct WordDraft {
  std::string bytes;
  double start = 0, end = 0;
  std::vector<double> ps;
};

}  // namespace

// Drops the fraction, so 3725.9 gives "01:02:05". Negative and non-finite values print as zero.
std::string fmtTimestamp(double seconds) {
  long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return buf;
}

std::string fmtTimestampPrecise(double seconds) {
  const double v = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  long long whole = static_cast<long long>(v);
  long long ms = std::llround((v - static_cast<double>(whole)) * 1000.0);
  // Rounding can reach a full second: 59.9996 gives 59 and 1000 ms, which carries over to
  // "00:01:00.000" instead of printing a four-digit fraction.
  if (ms >= 1000) {
    whole += 1;
    ms -= 1000;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", whole / 3600, (whole / 60) % 60,
                whole % 60, ms);
  return buf;
}

// A missing value, blanks and "auto" in any case all become the empty string, the form runWhisper
// and transcriptKey take as detection. " EN " becomes "en".
std::string normLanguage(const std::optional<std::string>& value) {
  if (!value) return {};
  std::string out = trimmed(*value);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out == "auto" ? std::string() : out;
}

ParsedTranscript parseWhisperCliJson(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(escapeRawBytes(text));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("whisper-cli JSON parse failed: ") + e.what());
  }
  ParsedTranscript out;
  if (doc.is_object() && doc.contains("result") && doc["result"].is_object()) {
    // `doc` isn't const, so a missing "language" reads as null and leaves the language unset.
    const auto& lang = doc["result"]["language"];
    if (lang.is_string()) out.language = cleanText(restoreRawBytes(lang.get<std::string>()));
  }
  // Without a "transcription" array the result is an empty transcript, not an error; only
  // unparsable JSON throws.
  const Json empty = Json::array();
  const Json& segments =
      doc.is_object() && doc.contains("transcription") && doc["transcription"].is_array()
          ? doc["transcription"]
          : empty;
  int nextSegment = 0;
  int nextWord = 0;
  for (const auto& seg : segments) {
    if (!seg.is_object()) continue;
    const std::string segText = trimmed(cleanText(rawText(seg)));
    // Skipped before an id is taken, so segment ids run from 1 without gaps.
    if (segText.empty()) continue;
    SegPayload s;
    s.segment_id = ++nextSegment;
    const Json& offsets = seg.contains("offsets") ? seg["offsets"] : Json();
    s.start_seconds = msAt(offsets, "from", 0);
    s.end_seconds = msAt(offsets, "to", 0);
    s.text = segText;

    std::vector<WordDraft> drafts;
    bool first = true;
    if (seg.contains("tokens") && seg["tokens"].is_array()) {
      for (const auto& tok : seg["tokens"]) {
        if (!tok.is_object()) continue;
        const std::string bytes = rawText(tok);
        // Markers and blank tokens are passed over completely: they neither begin a word nor move
        // the end time of the one before.
        if (isSpecialToken(bytes) || trimAsciiSpace(bytes).empty()) continue;
        const Json& to = tok.contains("offsets") ? tok["offsets"] : Json();
        const double start = msAt(to, "from", s.start_seconds);
        const double end = msAt(to, "to", start);
        // A leading space marks a new word, so " trans" and "cript" become one word with the first
        // token's start and the second's end. `first` covers a segment whose first token has no
        // space, and ensures back() is never called on an empty list.
        if (first || startsWithSpace(bytes)) {
          drafts.push_back(WordDraft{bytes, start, end, {}});
          first = false;
        } else {
          drafts.back().bytes += bytes;
          drafts.back().end = end;
        }
        if (tok.contains("p") && tok["p"].is_number()) drafts.back().ps.push_back(tok["p"]);
      }
    }
    for (const auto& d : drafts) {
      // Cleaning happens here, once all tokens are joined. A word left empty is dropped, and since
      // the index comes from s.words.size(), no index is skipped.
      const std::string word = trimmed(cleanText(d.bytes));
      if (word.empty()) continue;
      WordPayload w;
      w.segment_id = s.segment_id;
      w.index_in_segment = static_cast<int>(s.words.size());
      w.word = word;
      w.start_seconds = d.start;
      w.end_seconds = d.end;
      double sum = 0;
      for (double p : d.ps) sum += p;
      // The mean over tokens that had a value: 0.9 and 0.7 give 0.8. Tokens without one don't pull
      // it down.
      w.probability = d.ps.empty() ? 0 : sum / static_cast<double>(d.ps.size());
      s.words.push_back(std::move(w));
    }
    // With no usable tokens the whole segment stands as a single word over its full time, so every
    // kept segment has at least one word to place.
    if (s.words.empty()) {
      WordPayload w;
      w.segment_id = s.segment_id;
      w.word = s.text;
      w.start_seconds = s.start_seconds;
      w.end_seconds = s.end_seconds;
      s.words.push_back(std::move(w));
    }
    // Ids are given after the fallback and before the copy, so a word has the same id in its
    // segment and in the flat list.
    for (auto& w : s.words) {
      w.word_id = ++nextWord;
      out.words.push_back(w);
    }
    // The duration is the latest segment end, so silence after the last speech isn't included.
    out.duration_seconds = std::max(out.duration_seconds, s.end_seconds);
    out.segments.push_back(std::move(s));
  }
  return out;
}

// The two timestamps are for readers of the file; wordFromJson takes the times from the seconds
// fields.
Json toJson(const WordPayload& w) {
  return Json{{"word_id", w.word_id},
              {"segment_id", w.segment_id},
              {"index_in_segment", w.index_in_segment},
              {"word", w.word},
              {"start_seconds", w.start_seconds},
              {"end_seconds", w.end_seconds},
              {"start_timestamp", fmtTimestampPrecise(w.start_seconds)},
              {"end_timestamp", fmtTimestampPrecise(w.end_seconds)},
              {"probability", w.probability}};
}

Json toJson(const SegPayload& s) {
  Json words = Json::array();
  for (const auto& w : s.words) words.push_back(toJson(w));
  return Json{{"segment_id", s.segment_id},
              {"start_seconds", s.start_seconds},
              {"end_seconds", s.end_seconds},
              {"start_timestamp", fmtTimestamp(s.start_seconds)},
              {"end_timestamp", fmtTimestamp(s.end_seconds)},
              {"text", s.text},
              {"words", std::move(words)}};
}

namespace {

// Missing keys take these defaults, but a key holding an incompatible type makes value() throw,
// which fails the load.
WordPayload wordFromJson(const Json& j) {
  WordPayload w;
  w.word_id = j.value("word_id", 0);
  w.segment_id = j.value("segment_id", 0);
  w.index_in_segment = j.value("index_in_segment", 0);
  w.word = j.value("word", std::string());
  w.start_seconds = j.value("start_seconds", 0.0);
  w.end_seconds = j.value("end_seconds", 0.0);
  w.probability = j.value("probability", 0.0);
  return w;
}

}  // namespace

// Only "segments" is required. The flat word list is read from its own key and not rebuilt from
// the segments; clipWordFrames is fed from that list, so a file without it loads but places no
// words.
ParsedTranscript transcriptFromJson(const Json& t) {
  if (!t.is_object() || !t.contains("segments") || !t["segments"].is_array()) {
    throw std::runtime_error("transcript file has no segments");
  }
  ParsedTranscript out;
  if (t.contains("language") && t["language"].is_string()) out.language = t["language"];
  out.duration_seconds = t.value("duration_seconds", 0.0);
  for (const auto& sj : t["segments"]) {
    SegPayload s;
    s.segment_id = sj.value("segment_id", 0);
    s.start_seconds = sj.value("start_seconds", 0.0);
    s.end_seconds = sj.value("end_seconds", 0.0);
    s.text = sj.value("text", std::string());
    if (sj.contains("words") && sj["words"].is_array()) {
      for (const auto& wj : sj["words"]) s.words.push_back(wordFromJson(wj));
    }
    out.segments.push_back(std::move(s));
  }
  if (t.contains("words") && t["words"].is_array()) {
    for (const auto& wj : t["words"]) out.words.push_back(wordFromJson(wj));
  }
  return out;
}

}  // namespace rk::transcript
