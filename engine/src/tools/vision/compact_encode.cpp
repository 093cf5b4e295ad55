#include "tools/vision/compact_encode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lib/utf8.h"
#include "media/source_reading.h"
#include "render/layer_conform.h"
#include "tools/host/ffmpeg_output.h"

namespace rk::tools {

namespace {

// The UTF-16 code units of valid UTF-8 (invalid input is decoded leniently first).
std::u16string utf16Units(std::string_view text) {
  const std::string s = decodeUtf8Lenient(text);
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
      cp = c & 0x07u;
    } else if (c >= 0xE0) {
      len = 3;
      cp = c & 0x0Fu;
    } else if (c >= 0xC0) {
      len = 2;
      cp = c & 0x1Fu;
    }
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string number(double value) {
  // The shortest text that reads back the same (1 -> "1", 0.5 -> "0.5").
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

}  // namespace

std::string fnv1a8(std::string_view utf8Text) {
  std::uint32_t h = 0x811C9DC5u;
  for (char16_t unit : utf16Units(utf8Text)) h = (h ^ unit) * 0x01000193u;
  char out[9];
  std::snprintf(out, sizeof out, "%08x", h);
  return out;
}

std::string fixed(double value, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, value);
  return buf;
}

std::string encodeVideoForGemini(const ClientToolContext& ctx, const std::string& source,
                                 const VideoEncodeOptions& o) {
  const std::string key =
      fnv1a8(source + "|" + (o.start ? number(*o.start) : "") + "|" +
             (o.end ? number(*o.end) : "") + "|" + number(o.fps) + "|" + std::to_string(o.maxDim) +
             "|" + (o.keepAudio ? "true" : "false") + "|r4");
  const std::string out = ctx.store.prepareArtifact(o.tag + "/gem_vid_" + key + ".mp4");
  if (ctx.store.exists(out)) return out;
  // Read as the export reads the source, so that the window starts on its own frame in every
  // container: a plain seek landed on the next key frame of a transport stream, seconds late, and a
  // frame or two early in AVI with B-frames.
  const double start = std::max(0.0, o.start.value_or(0));
  std::optional<double> end;
  if (o.end) end = std::max(*o.end, start + 0.1);
  const render::WindowRead read = media::sourceWindowRead(*ctx.runner, source, start, end);
  std::vector<std::string> args = read.input;
  args.insert(args.end(), {"-i", source});
  if (o.keepAudio) {
    args.insert(args.end(), read.soundInput.begin(), read.soundInput.end());
    args.insert(args.end(), {"-i", source});
  }
  // Each sent frame is the latest source frame reached at its time, as a canvas frame is; the
  // first, the window's own frame. The graph times the frames, so ffmpeg passes them as they are.
  std::string pictures;
  for (const std::string& f : read.filters) pictures += f + ",";
  pictures += render::lastFrameHeld(1.0 / std::max(0.1, o.fps)) + ",";
  pictures += "fps=" + number(std::max(0.1, o.fps)) + ":start_time=0:round=up,";
  if (end) pictures += "trim=end=" + fixed(*end - start, 6) + ",";
  // The moving picture, never a cover attached to the sound (the MP4 muxer refuses one).
  args.insert(args.end(),
              {"-map", "0:V:0?", "-vf", pictures + "scale=-2:" + std::to_string(o.maxDim),
               "-fps_mode", "passthrough", "-c:v", "libx264", "-preset", "veryfast", "-crf", "28",
               "-pix_fmt", "yuv420p"});
  if (o.keepAudio) {
    std::string sound;
    for (const std::string& f : read.soundFilters) sound += (sound.empty() ? "" : ",") + f;
    args.insert(args.end(), {"-map", "1:a:0?", "-af", sound, "-c:a", "aac", "-b:a", "96k"});
  } else {
    args.push_back("-an");
  }
  const CommandResult r = ffmpegToUploadFile(ctx.store, *ctx.runner, ctx.signal.get(), args, out);
  if (r.code != 0)
    throw std::runtime_error("encode for gemini failed: " + stderrExcerpt(r.stderr, 200));
  return out;
}

std::string encodeImageForGemini(const ClientToolContext& ctx, const std::string& source,
                                 const ImageEncodeOptions& o) {
  const std::string key =
      fnv1a8(source + "|" + std::to_string(o.maxDim) + "|" + std::to_string(o.quality) + "|r2");
  const std::string out = ctx.store.prepareArtifact(o.tag + "/gem_img_" + key + ".jpg");
  if (ctx.store.exists(out)) return out;
  const long q = std::clamp(std::lround((100.0 - o.quality) / 3.0), 2L, 31L);
  const std::string dim = std::to_string(o.maxDim);
  const CommandResult r = ffmpegToUploadFile(
      ctx.store, *ctx.runner, ctx.signal.get(),
      {"-i", source, "-vf",
       // Fitted inside the box and never upscaled.
       "scale='min(" + dim + ",iw)':'min(" + dim + ",ih)':force_original_aspect_ratio=decrease",
       "-frames:v", "1", "-q:v", std::to_string(q)},
      out);
  // Never the source itself in its place: the original carries its EXIF (a camera's location
  // among it) and its full size.
  if (r.code != 0)
    throw std::runtime_error("could not encode the image to send: " + stderrExcerpt(r.stderr, 200));
  return out;
}

}  // namespace rk::tools
