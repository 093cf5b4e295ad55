// The two small cached re-encodes of a video or an image that the looking, vision, video,
// generation and web tools send or attach. Cached by a key over the source and the recipe in the
// project's cache (`<tag>/gem_vid_<key>.mp4`, `<tag>/gem_img_<key>.jpg`), so asking twice about
// the same media encodes once; each is written under a temporary name and renamed, so an encode
// killed half-way is never reused. Blocking: call them on the worker pool.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "tools/host/context.h"

namespace rk::tools {

struct VideoEncodeOptions {
  double fps = 1;
  int maxDim = 720;
  bool keepAudio = false;
  std::optional<double> start;
  std::optional<double> end;
  std::string tag = "gemini";
};

struct ImageEncodeOptions {
  int maxDim = 512;
  int quality = 70;
  std::string tag = "gemini";
};

// 32-bit FNV-1a over the text's UTF-16 code units, as 8 hex digits.
std::string fnv1a8(std::string_view utf8Text);

// The encoded MP4's path; throws "encode for gemini failed: <excerpt>" on failure.
std::string encodeVideoForGemini(const ClientToolContext& ctx, const std::string& source,
                                 const VideoEncodeOptions& options);
// The JPEG's path (never upscaled); throws "could not encode the image to send: <excerpt>" on
// failure. Neither carries the source's tags or chapters.
std::string encodeImageForGemini(const ClientToolContext& ctx, const std::string& source,
                                 const ImageEncodeOptions& options);

// "3.000"-style fixed decimals.
std::string fixed(double value, int places);

}  // namespace rk::tools
