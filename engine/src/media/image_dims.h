// An image's pixel size from its header bytes, and the size ffmpeg refuses to decode. Library
// registration and the export check it, because an image ffmpeg cannot decode makes a render spin
// without output or error.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rk::media {

struct ImageSize {
  double width = 0;
  double height = 0;
};

// The size a PNG, JPEG, GIF, WebP or BMP header states (tried in that order), or nothing for
// other formats (AVIF, TIFF, HEIC) and for headers cut short. Nothing means unknown, never fine.
std::optional<ImageSize> readImageSize(std::span<const std::uint8_t> bytes);

// ffmpeg decodes a still only when width > 0, height > 0 and
// (width + 128) x (height + 128) < INT32_MAX / 8. Not-a-number and infinite sizes fail.
bool ffmpegCanDecodeSize(double width, double height);

// Nothing when the size is unknown or decodable; else
// "<w>x<h> is past the video renderer's decode limit (~268 megapixels) — ffmpeg produces no frames
// at all from it. Crop or downscale it first".
std::optional<std::string> undecodableImageReason(std::span<const std::uint8_t> bytes);

}  // namespace rk::media
