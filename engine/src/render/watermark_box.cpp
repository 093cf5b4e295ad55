#include "render/watermark_box.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace rk::render {

namespace {

// Reads one unsigned decimal of a PGM header after any white space; -1 when there is none.
long headerNumber(std::string_view text, std::size_t& at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  long n = -1;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && n < 1000000)
    n = (n < 0 ? 0 : n * 10) + (text[at++] - '0');
  return n;
}

int evenDown(double v) {
  return static_cast<int>(std::floor(v / 2)) * 2;
}
int evenUp(double v) {
  return static_cast<int>(std::ceil(v / 2)) * 2;
}

}  // namespace

std::vector<std::string> alphaMapArgs(const std::string& path) {
  // A picture without alpha becomes opaque rgba: every pixel counts as visible.
  return {
      "-v",        "error",      "-i",   "file:" + path,
      "-frames:v", "1",          "-vf",  "format=rgba,alphaextract,lut=c0='if(gt(val,0),49,48)'",
      "-f",        "image2pipe", "-c:v", "pgm",
      "pipe:1"};
}

std::optional<VisibleExtent> visibleExtent(std::string_view map) {
  if (!map.starts_with("P5")) return std::nullopt;
  std::size_t at = 2;
  const long w = headerNumber(map, at), h = headerNumber(map, at), maxval = headerNumber(map, at);
  if (w <= 0 || h <= 0 || maxval != 255 || at >= map.size()) return std::nullopt;
  ++at;  // the one white space character that ends the header
  const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (map.size() - at < size) return std::nullopt;
  const std::string_view samples = map.substr(at, size);
  long x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (long y = 0; y < h; ++y) {
    const std::string_view row = samples.substr(static_cast<std::size_t>(y * w), w);
    const auto first = row.find('1');
    if (first == std::string_view::npos) continue;
    const auto last = row.rfind('1');
    x0 = std::min(x0, static_cast<long>(first));
    x1 = std::max(x1, static_cast<long>(last));
    y0 = std::min(y0, y);
    y1 = y;
  }
  if (x1 < 0) return std::nullopt;
  return VisibleExtent{static_cast<int>(w), static_cast<int>(h),
                       PixelBox{static_cast<int>(x0), static_cast<int>(y0),
                                static_cast<int>(x1 - x0 + 1), static_cast<int>(y1 - y0 + 1)}};
}

PixelBox overlayCrop(const VisibleExtent& extent, int outW, int outH) {
  const double sx = static_cast<double>(outW) / extent.imageW;
  const double sy = static_cast<double>(outH) / extent.imageH;
  // A bicubic scale reads two source pixels either side of each output pixel: two output pixels
  // when shrinking, two source pixels' worth when enlarging. One more for rounding.
  auto scaleReach = [](double s) {
    return std::fabs(s - 1) < 1e-9 ? 0.0 : 2 * std::max(1.0, s) + 1;
  };
  // The overlay converts its picture to 4:2:0; each chroma sample is filtered from a few pixels
  // around it, so the crop keeps transparent pixels of the picture's own around the mark.
  constexpr double kChromaReach = 8;
  const PixelBox& v = extent.visible;
  const int x0 = std::max(0, evenDown(v.x * sx - scaleReach(sx) - kChromaReach));
  const int y0 = std::max(0, evenDown(v.y * sy - scaleReach(sy) - kChromaReach));
  const int x1 = std::min(evenUp(outW), evenUp((v.x + v.w) * sx + scaleReach(sx) + kChromaReach));
  const int y1 = std::min(evenUp(outH), evenUp((v.y + v.h) * sy + scaleReach(sy) + kChromaReach));
  return {x0, y0, std::max(0, std::min(x1, outW) - x0), std::max(0, std::min(y1, outH) - y0)};
}

}  // namespace rk::render
