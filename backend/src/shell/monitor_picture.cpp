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
  if (message.size() != kHeaderBytes + std::size_t{columns} * rows * 4) return std::nullopt;
  const std::uint64_t at = std::uint64_t{word(message, 32)} | std::uint64_t{word(message, 36)}
                                                                  << 32;
  std::memcpy(&p.showAtMs, &at, sizeof p.showAtMs);
  if (!std::isfinite(p.showAtMs)) return std::nullopt;
  p.columns = int(columns);
  p.rows = int(rows);
  p.pixels.resize(std::size_t{columns} * rows);
  // GL's bottom row comes first; the picture is opaque (the composite starts from black).
  const auto* src = reinterpret_cast<const unsigned char*>(message.data() + kHeaderBytes);
  for (std::uint32_t y = 0; y < rows; ++y) {
    const unsigned char* row = src + std::size_t{rows - 1 - y} * columns * 4;
    std::uint32_t* out = p.pixels.data() + std::size_t{y} * columns;
    for (std::uint32_t x = 0; x < columns; ++x, row += 4)
      out[x] = std::uint32_t{row[0]} << 16 | std::uint32_t{row[1]} << 8 | row[2];
  }
  return p;
}

}  // namespace rk::host
