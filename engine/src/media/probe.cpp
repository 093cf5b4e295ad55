/*
 * Turns ffprobe's JSON into the records other code reads, writing null for a missing or mistyped
 * field instead of failing. probePath runs the helper and passes its output to parseProbe, which
 * picks one picture and one sound stream and builds a sub-record for each. timingRecord picks the
 * picture by the same rule but copies ffprobe's values unconverted. Numbers held in text go
 * through numOrNull or parseFraction, which share one strict reader. shortHash stands apart and
 * only digests text. No state is kept between calls.
 */
#include "media/probe.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "lib/text.h"

namespace rk::media {

namespace {

// The number a text spells, as a script's Number() reads it: surrounding white space ignored,
// the empty text is 0, anything else that is not a whole decimal number is not a number.
std::optional<double> numberFromText(std::string_view text) {
  const std::string_view t = trimAsciiSpace(text);
  if (t.empty()) return 0.0;
  // strtod needs a terminated string, which a view does not promise, hence the copy.
  const std::string s(t);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it cannot use, so "12abc" ends early and is refused, while
  // "1e3" passes as 1000.
  if (end != s.c_str() + s.size()) return std::nullopt;
  // strtod also reads hexadecimal floats, "inf" and "nan"; only plain decimals count here.
  for (char c : s) {
    if (c == 'x' || c == 'X' || c == 'n' || c == 'N') return std::nullopt;
  }
  return v;
}

// Converts nothing: a field that holds a JSON number comes out null here, not as text.
Json textOrNull(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return *it;
}

// JSON has no infinity or NaN, so a text such as "1e999", which overflows to infinity, ends as
// null.
Json numberJson(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// The pointer leads into `streams`, so the caller must keep that array alive and unchanged while
// using it.
const Json* firstStream(const Json& streams, std::string_view type) {
  for (const auto& s : streams) {
    if (s.is_object() && textOf(s, "codec_type") == type) return &s;
  }
  return nullptr;
}

// Whether a video stream is a picture attached to the file (the cover art of a music file), a
// still rather than a moving picture.
bool isCover(const Json& stream) {
  const auto it = stream.find("disposition");
  return it != stream.end() && it->is_object() &&
         numOrNull(it->value("attached_pic", Json())).value_or(0) != 0;
}

// The file's picture: its first moving one, else its first cover.
const Json* firstPicture(const Json& streams) {
  const Json* cover = nullptr;
  for (const auto& s : streams) {
    if (!s.is_object() || textOf(s, "codec_type") != "video") continue;
    if (!isCover(s)) return &s;
    // Remembered, not returned, because a moving picture may still follow: with a cover at index 0
    // and a film at index 1, the film wins.
    if (!cover) cover = &s;
  }
  return cover;
}

// Side data is asked first and the "rotate" tag only when no entry there gives a number; an
// unreadable entry is passed over, not taken as zero.
std::optional<double> rotationOf(const Json& stream) {
  if (auto it = stream.find("side_data_list"); it != stream.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (!entry.is_object()) continue;
      auto rot = entry.find("rotation");
      if (rot == entry.end() || rot->is_null()) continue;
      if (auto v = numOrNull(*rot)) return v;
    }
  }
  if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
    if (auto rot = tags->find("rotate"); rot != tags->end()) return numOrNull(*rot);
  }
  return std::nullopt;
}

}  // namespace

ShownSize shownSizeOf(const Json& s) {
  ShownSize size{numOrNull(s.value("width", Json())), numOrNull(s.value("height", Json()))};
  if (size.width && !std::isfinite(*size.width)) size.width.reset();
  if (size.height && !std::isfinite(*size.height)) size.height.reset();
  // Samples that are not square are shown wider or narrower than they are stored: PAL's 720x576
  // with 64:45 samples is a 1024x576 picture. "0:1" and "N/A" say nothing.
  if (size.width) {
    const std::string sar = textOf(s, "sample_aspect_ratio");
    const auto colon = sar.find(':');
    if (colon != std::string::npos) {
      // "0:1" fails the test for a positive numerator, and equal parts mean square samples, which
      // leave the width alone. For 64:45, 720 x 64 / 45 gives 1024.
      const auto num = numberFromText(std::string_view(sar).substr(0, colon));
      const auto den = numberFromText(std::string_view(sar).substr(colon + 1));
      if (num && den && *num > 0 && *den > 0 && *num != *den)
        size.width = std::round(*size.width * *num / *den);
    }
  }
  // A phone stores portrait video as a landscape frame plus a rotation that every decoder
  // applies; the coded size would make an upright video look sideways.
  if (const auto rotation = rotationOf(s)) {
    // The sign and full half turns drop out: -90 and 270 both give 90 and swap the sides, 180
    // gives 0 and does not. This must follow the aspect step, since that aspect belongs to the
    // stored width: 1440x1080 at 4:3 becomes 1920x1080, then 1080x1920.
    const long long quarter = std::llabs(std::llround(*rotation)) % 180;
    if (quarter == 90) std::swap(size.width, size.height);
  }
  return size;
}

namespace {

Json videoRecord(const Json& s) {
  // Width and height already include the sample aspect and the rotation. Both are still reported
  // below as ffprobe gave them, so a reader must not apply them a second time.
  const auto rotation = rotationOf(s);
  const ShownSize shown = shownSizeOf(s);
  Json v = Json::object();
  v["width"] = numberJson(shown.width);
  v["height"] = numberJson(shown.height);
  // A rate of "0/0" has a zero divisor and so becomes null, not zero.
  v["fps"] = numberJson(parseFraction(s.value("r_frame_rate", Json())));
  v["avg_fps"] = numberJson(parseFraction(s.value("avg_frame_rate", Json())));
  v["codec"] = textOrNull(s, "codec_name");
  v["pix_fmt"] = textOrNull(s, "pix_fmt");
  v["color_space"] = textOrNull(s, "color_space");
  v["color_range"] = textOrNull(s, "color_range");
  v["sample_aspect_ratio"] = textOrNull(s, "sample_aspect_ratio");
  v["display_aspect_ratio"] = textOrNull(s, "display_aspect_ratio");
  v["rotation"] = numberJson(rotation);
  v["nb_frames"] = textOrNull(s, "nb_frames");
  return v;
}

Json audioRecord(const Json& s) {
  Json a = Json::object();
  a["codec"] = textOrNull(s, "codec_name");
  // Stays text, such as "48000", while channels becomes a number; soundRateOf does the conversion
  // for callers.
  a["sample_rate"] = textOrNull(s, "sample_rate");
  a["channels"] = numberJson(numOrNull(s.value("channels", Json())));
  a["channel_layout"] = textOrNull(s, "channel_layout");
  return a;
}

// UTF-8 to UTF-16 code units; an invalid sequence counts as U+FFFD, as a browser decodes it.
std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  // Checks the bound before reading, so a sequence cut off by the end of the text is rejected
  // without reading past it.
  auto cont = [&](std::size_t k) {
    return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0xFFFD;
    // U+FFFD and a length of one stand unless a branch below accepts the sequence, so the loop
    // moves on even over a stray byte.
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
      len = 3;
      // Refuses overlong forms and lone surrogates, and steps one byte only, so the bytes after it
      // are examined afresh: E0 80 80 gives three U+FFFD.
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        len = 1;
      }
    } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) {
        cp = 0xFFFD;
        len = 1;
      }
    }
    // Beyond 16 bits a code point takes two units: U+1F600 less 0x10000 is 0xF600, which splits
    // into D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::optional<double> parseFraction(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto rest = text.substr(slash + 1);
  const auto num = numberFromText(std::string_view(text).substr(0, slash));
  // Reads up to a second slash, if there is one. An empty divisor, as in "30/", reads as 0 and is
  // refused by the next test.
  const auto den = numberFromText(rest.substr(0, rest.find('/')));
  if (!num || !den || *den == 0) return std::nullopt;
  return *num / *den;
}

std::optional<double> numOrNull(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // Needed because numberFromText reads the empty text as 0; here it means no value. Text of
    // white space alone still gives 0.
    if (s.empty()) return std::nullopt;
    return numberFromText(s);
  }
  return std::nullopt;
}

Json parseProbe(const std::string& path, std::string_view rawJson) {
  Json doc;
  try {
    doc = Json::parse(rawJson);
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", std::string("ffprobe JSON parse failed: ") + e.what()}};
  }
  // value() throws on anything but an object, so each wrong shape is replaced by an empty one
  // before it is asked for fields.
  if (!doc.is_object()) doc = Json::object();
  Json streams = doc.value("streams", Json::array());
  if (!streams.is_array()) streams = Json::array();
  Json format = doc.value("format", Json::object());
  if (!format.is_object()) format = Json::object();

  // Both pointers lead into the local `streams`, which must not change until the record is built.
  const Json* video = firstPicture(streams);
  const Json* audio = firstStream(streams, "audio");

  Json record = Json::object();
  record["ok"] = true;
  record["path"] = path;
  record["duration_s"] = numberJson(numOrNull(format.value("duration", Json())));
  record["format"] = textOrNull(format, "format_name");
  record["size_bytes"] = numberJson(numOrNull(format.value("size", Json())));
  record["n_streams"] = streams.size();
  record["has_audio"] = audio != nullptr;
  record["video"] = video ? videoRecord(*video) : Json(nullptr);
  // The key is written for a cover only, so readers must take its absence as false.
  if (video && isCover(*video)) record["video"]["cover"] = true;
  record["audio"] = audio ? audioRecord(*audio) : Json(nullptr);
  return record;
}

std::optional<int> soundRateOf(const Json& record) {
  const Json sound = record.is_object() ? record.value("audio", Json()) : Json();
  if (!sound.is_object()) return std::nullopt;
  // numOrNull accepts the record's text form, so "44100" gives 44100; a null rate gives nothing.
  const auto rate = numOrNull(sound.value("sample_rate", Json()));
  if (!rate || *rate <= 0) return std::nullopt;
  return static_cast<int>(*rate);
}

Json timingRecord(std::string_view rawJson) {
  Json doc;
  try {
    doc = Json::parse(rawJson);
  } catch (const std::exception&) {
    // Output that cannot be parsed gives an empty object without "video", whereas JSON lacking a
    // picture gives "video" as null.
    return Json::object();
  }
  if (!doc.is_object()) return Json::object();
  const Json format = doc.value("format", Json::object());
  const Json streams = doc.value("streams", Json::array());
  Json record = {{"video", nullptr}};
  // Keys that ffprobe left out stay out of the record instead of becoming null, so readers must
  // check for them.
  for (const char* key : {"format_name", "start_time", "duration"})
    if (format.is_object() && format.contains(key)) record[key] = format[key];
  if (const Json* video = streams.is_array() ? firstPicture(streams) : nullptr) {
    Json timing = Json::object();
    for (const char* key :
         {"time_base", "start_time", "duration", "r_frame_rate", "avg_frame_rate", "has_b_frames"})
      if (video->contains(key)) timing[key] = (*video)[key];
    // Matroska states a stream's length only as a tag: where its last frame ends, on the file's
    // clock.
    if (const Json tags = video->value("tags", Json::object());
        tags.is_object() && tags.contains("DURATION"))
      timing["tags"] = {{"DURATION", tags["DURATION"]}};
    record["video"] = timing;
  }
  return record;
}

Json probePath(CommandRunner& runner, const std::string& path, const RunOptions& options) {
  const auto r = runner.run(
      "ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path},
      options);
  // Empty output is caught here so that the error carries what ffprobe wrote to stderr, not a JSON
  // parse message.
  if (r.code != 0 || trimAsciiSpace(r.stdout).empty()) {
    const std::string detail = r.stderr.empty() ? "ffprobe produced no output" : r.stderr;
    return Json{{"ok", false}, {"error", stderrExcerpt(detail)}};
  }
  Json record = parseProbe(path, r.stdout);
  if (record.value("ok", false)) record.erase("path");
  return record;
}

long long durationFrames(double seconds, double fps) {
  if (!std::isfinite(seconds) || !std::isfinite(fps) || seconds <= 0 || fps <= 0) return 0;
  // Halves round away from zero: 0.5 s at 25 fps is 12.5, so 13. A short positive length can still
  // give 0, as 0.01 s does at 25 fps.
  return std::llround(seconds * fps);
}

std::string shortHash(std::string_view utf8Text) {
  // Both accumulators take the same units and differ only in their seeds; the products wrap modulo
  // 2^32. Changing a seed, the multiplier or the unit size changes the derived file names, so
  // files made earlier would not be found.
  std::uint32_t a = 0x811C9DC5u;
  std::uint32_t b = 0x01000193u;
  for (char16_t unit : toUtf16(utf8Text)) {
    a = (a ^ unit) * 0x01000193u;
    b = (b ^ unit) * 0x01000193u;
  }
  // Sixteen digits and the terminator. The cut to 12 keeps all of `a` and the upper 16 bits of
  // `b`.
  char out[17];
  std::snprintf(out, sizeof out, "%08x%08x", a, b);
  return std::string(out, 12);
}

}  // namespace rk::media
