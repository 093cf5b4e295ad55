/*
 * Reads an image's pixel dimensions straight from its leading bytes and decides whether ffmpeg
 * could decode a picture that large. Each format parser checks the signature and length before
 * picking out fields, and returns nothing on a mismatch so that the next one can try. The
 * multi-byte readers do no bounds checks, so every parser must prove its length first.
 */
#include "media/image_dims.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace rk::media {

namespace {

using Span = std::span<const std::uint8_t>;

std::uint32_t be16(Span b, std::size_t at) {
  return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
std::uint32_t be32(Span b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint32_t le16(Span b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}
std::uint32_t le24(Span b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16);
}
std::uint32_t le32(Span b, std::size_t at) {
  return le24(b, at) | (std::uint32_t{b[at + 3]} << 24);
}
// Checks the length itself, so a tag running past the end is simply a mismatch.
bool textAt(Span b, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

std::optional<ImageSize> png(Span b) {
  static constexpr std::uint8_t kSig[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() < 24 || std::memcmp(b.data(), kSig, 8) != 0 || !textAt(b, 12, "IHDR")) {
    return std::nullopt;
  }
  return ImageSize{static_cast<double>(be32(b, 16)), static_cast<double>(be32(b, 20))};
}

// Walks the marker segments until a frame header, which holds height before width.
std::optional<ImageSize> jpeg(Span b) {
  if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  while (pos + 4 <= b.size()) {
    if (b[pos] != 0xFF) return std::nullopt;
    // Fill bytes: further FF before the marker.
    while (pos + 1 < b.size() && b[pos + 1] == 0xFF) ++pos;
    if (pos + 1 >= b.size()) return std::nullopt;
    const std::uint8_t marker = b[pos + 1];
    // C4, C8 and CC fall inside the frame range but carry no frame dimensions.
    const bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      if (pos + 9 > b.size()) return std::nullopt;
      return ImageSize{static_cast<double>(be16(b, pos + 7)),
                       static_cast<double>(be16(b, pos + 5))};
    }
    // These markers stand alone with no length field, so only their two bytes are skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA || marker == 0x00) return std::nullopt;
    // Skipping fill bytes may have moved pos since the loop condition was tested.
    if (pos + 4 > b.size()) return std::nullopt;
    const std::uint32_t length = be16(b, pos + 2);
    if (length < 2) return std::nullopt;
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 leads
    // to 20.
    pos += 2 + length;
  }
  return std::nullopt;
}

std::optional<ImageSize> gif(Span b) {
  if (b.size() < 10 || !textAt(b, 0, "GIF8")) return std::nullopt;
  return ImageSize{static_cast<double>(le16(b, 6)), static_cast<double>(le16(b, 8))};
}

std::optional<ImageSize> webp(Span b) {
  if (b.size() < 16 || !textAt(b, 0, "RIFF") || !textAt(b, 8, "WEBP")) return std::nullopt;
  if (textAt(b, 12, "VP8X")) {
    if (b.size() < 30) return std::nullopt;
    // Stored as size minus one in 24 bits: 1919 means 1920.
    return ImageSize{1.0 + le24(b, 24), 1.0 + le24(b, 27)};
  }
  if (textAt(b, 12, "VP8L")) {
    if (b.size() < 25 || b[20] != 0x2F) return std::nullopt;
    const std::uint32_t bits = le32(b, 21);
    // Two 14-bit fields, each size minus one: 802915 gives 99 and 49, so 100x50.
    return ImageSize{1.0 + (bits & 0x3FFF), 1.0 + ((bits >> 14) & 0x3FFF)};
  }
  if (textAt(b, 12, "VP8 ")) {
    if (b.size() < 30 || b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::nullopt;
    // The top two bits of each field are a scaling hint, not size.
    return ImageSize{static_cast<double>(le16(b, 26) & 0x3FFF),
                     static_cast<double>(le16(b, 28) & 0x3FFF)};
  }
  return std::nullopt;
}

std::optional<ImageSize> bmp(Span b) {
  if (b.size() < 26 || !textAt(b, 0, "BM")) return std::nullopt;
  // A 12-byte info header stores 16-bit dimensions; the others read here use signed 32-bit ones.
  if (le32(b, 14) == 12) {
    return ImageSize{static_cast<double>(le16(b, 18)), static_cast<double>(le16(b, 20))};
  }
  const auto width = static_cast<std::int32_t>(le32(b, 18));
  const auto height = static_cast<std::int32_t>(le32(b, 22));
  // A negative height only means the rows run top-down.
  return ImageSize{static_cast<double>(width), std::fabs(static_cast<double>(height))};
}

std::string integerText(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}

}  // namespace

std::optional<ImageSize> readImageSize(std::span<const std::uint8_t> bytes) {
  // The first size found wins, even a zero one.
  for (auto reader : {png, jpeg, gif, webp, bmp}) {
    if (auto size = reader(bytes)) return size;
  }
  return std::nullopt;
}

bool ffmpegCanDecodeSize(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) return false;
  if (width <= 0 || height <= 0) return false;
  // Doubles keep the product from overflowing. 16000x16000 gives 260112384 and passes; 16384x16384
  // gives 272646144, above 268435455.875, and fails.
  return (width + 128) * (height + 128) < 2147483647.0 / 8.0;
}

std::optional<std::string> undecodableImageReason(std::span<const std::uint8_t> bytes) {
  const auto size = readImageSize(bytes);
  // An unreadable header gives no reason either, so an empty answer doesn't prove the image
  // decodable.
  if (!size || ffmpegCanDecodeSize(size->width, size->height)) return std::nullopt;
  return integerText(size->width) + "x" + integerText(size->height) +
         " is past the video renderer's decode limit (~268 megapixels) — ffmpeg produces no "
         "frames at all from it. Crop or downscale it first";
}

}  // namespace rk::media
