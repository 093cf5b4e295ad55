#include "shell/monitor_picture.h"

#include <cmath>
#include <cstring>

namespace rk::host {

namespace {

constexpr std::size_t kHeaderBytes = 40;
// Far above any monitor, low enough that columns × rows × 4 cannot overflow.
constexpr std::uint32_t kMaxEdge = 16384;

std::uint32_t word(std::string_view m, std::size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(m.data() + at);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

int signedWord(std::string_view m, std::size_t at) {
  const std::uint32_t w = word(m, at);
  std::int32_t v;
  std::memcpy(&v, &w, sizeof v);
  return v;
}

}  // namespace

std::optional<MonitorPicture> parseMonitorPicture(std::string_view message) {
  if (message.size() < kHeaderBytes || message.substr(0, 4) != "RKMP") return std::nullopt;
  const std::uint32_t kind = word(message, 4);
  if (kind > 1) return std::nullopt;
  MonitorPicture p;
  p.show = kind == 1;
  if (!p.show) return p;
  p.x = signedWord(message, 8);
  p.y = signedWord(message, 12);
  p.width = signedWord(message, 16);
  p.height = signedWord(message, 20);
  const std::uint32_t columns = word(message, 24);
  const std::uint32_t rows = word(message, 28);
  if (columns == 0 || rows == 0 || columns > kMaxEdge || rows > kMaxEdge || p.width <= 0 ||
      p.height <= 0 || p.width > int(kMaxEdge) || p.height > int(kMaxEdge))
    return std::nullopt;
  if (columns % 2 != 0 || rows % 2 != 0) return std::nullopt;
  const std::size_t lumaBytes = std::size_t{columns} * rows;
  if (message.size() != kHeaderBytes + lumaBytes + lumaBytes / 2) return std::nullopt;
  const std::uint64_t at = std::uint64_t{word(message, 32)} | std::uint64_t{word(message, 36)}
                                                                  << 32;
  std::memcpy(&p.showAtMs, &at, sizeof p.showAtMs);
  if (!std::isfinite(p.showAtMs)) return std::nullopt;
  p.columns = int(columns);
  p.rows = int(rows);
  p.pixels.resize(lumaBytes);
  const auto* luma = reinterpret_cast<const unsigned char*>(message.data() + kHeaderBytes);
  const unsigned char* u = luma + lumaBytes;
  const unsigned char* v = u + lumaBytes / 4;
  // Full-range BT.601 back to RGB, in 16.16 fixed point; each chroma pair serves a 2 × 2 block.
  const auto clamp = [](int x) { return std::uint32_t(x < 0 ? 0 : x > 255 ? 255 : x); };
  const std::uint32_t halfColumns = columns / 2;
  for (std::uint32_t y = 0; y < rows; ++y) {
    const unsigned char* lumaRow = luma + std::size_t{y} * columns;
    const unsigned char* uRow = u + std::size_t{y / 2} * halfColumns;
    const unsigned char* vRow = v + std::size_t{y / 2} * halfColumns;
    std::uint32_t* out = p.pixels.data() + std::size_t{y} * columns;
    for (std::uint32_t x = 0; x < columns; ++x) {
      const int cb = int(uRow[x / 2]) - 128;
      const int cr = int(vRow[x / 2]) - 128;
      const int l = int(lumaRow[x]) << 16;
      const std::uint32_t r = clamp((l + 91881 * cr + 32768) >> 16);
      const std::uint32_t g = clamp((l - 22554 * cb - 46802 * cr + 32768) >> 16);
      const std::uint32_t b = clamp((l + 116130 * cb + 32768) >> 16);
      out[x] = r << 16 | g << 8 | b;
    }
  }
  return p;
}

}  // namespace rk::host
