/*
 * Decodes the page's binary messages into pictures and playback clocks, rejecting a malformed one
 * as a whole. The word readers check no bounds, so each parser compares the message's size with
 * the header before reading a field, and with the exact payload before using what follows. Both
 * parsers share readFrame for the box and pixel size. A picture's planes are converted to RGB
 * words here, on the calling thread.
 */
#include "shell/monitor_picture.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace rk::host {

namespace {

// Mark and kind take 8 bytes, the box 16, columns and rows 8, and the moment 8.
constexpr std::size_t kHeaderBytes = 40;
// Far above any monitor, low enough that columns × rows × 4 cannot overflow.
constexpr std::uint32_t kMaxEdge = 16384;

// The caller must have checked that four bytes follow `at`. Building the value from single bytes
// works at any alignment and byte order: 01 02 00 00 reads as 513.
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

double float64(std::string_view m, std::size_t at) {
  const std::uint64_t bits = std::uint64_t{word(m, at)} | std::uint64_t{word(m, at + 4)} << 32;
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The box and the pixel size of a header; false when out of range.
bool readFrame(std::string_view m, int& x, int& y, int& width, int& height, int& columns,
               int& rows) {
  x = signedWord(m, 8);
  y = signedWord(m, 12);
  width = signedWord(m, 16);
  height = signedWord(m, 20);
  const std::uint32_t c = word(m, 24);
  const std::uint32_t r = word(m, 28);
  // Columns and rows must be even because the chroma planes halve both. The box's x and y are not
  // limited, so negative positions pass.
  if (c == 0 || r == 0 || c > kMaxEdge || r > kMaxEdge || width <= 0 || height <= 0 ||
      width > int(kMaxEdge) || height > int(kMaxEdge) || c % 2 != 0 || r % 2 != 0)
    return false;
  columns = int(c);
  rows = int(r);
  return true;
}

}  // namespace

double realTimeMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

MonitorMessage monitorMessageKind(std::string_view message) {
  if (message.size() < kHeaderBytes || message.substr(0, 4) != "RKMP") return MonitorMessage::Other;
  switch (word(message, 4)) {
    case 0:
      return MonitorMessage::Hide;
    case 1:
      return MonitorMessage::Picture;
    case 2:
      return MonitorMessage::Clock;
    case 3:
      return MonitorMessage::Stop;
    case 4:
      return MonitorMessage::Still;
    default:
      return MonitorMessage::Other;
  }
}

std::optional<MonitorClock> parseMonitorClock(std::string_view message) {
  constexpr std::size_t kClockBytes = kHeaderBytes + 16;
  constexpr std::uint32_t kMaxIdBytes = 256;
  const MonitorMessage kind = monitorMessageKind(message);
  if ((kind != MonitorMessage::Clock && kind != MonitorMessage::Still &&
       kind != MonitorMessage::Stop) ||
      message.size() < kClockBytes)
    return std::nullopt;
  MonitorClock c;
  if (!readFrame(message, c.x, c.y, c.width, c.height, c.columns, c.rows)) return std::nullopt;
  c.atMs = float64(message, 32);
  c.timeSec = float64(message, 40);
  c.generation = word(message, 48);
  const std::uint32_t idBytes = word(message, 52);
  if (!std::isfinite(c.atMs) || !std::isfinite(c.timeSec) || c.timeSec < 0 || idBytes == 0 ||
      idBytes > kMaxIdBytes || message.size() != kClockBytes + idBytes)
    return std::nullopt;
  c.projectId = std::string(message.substr(kClockBytes));
  return c;
}

std::optional<MonitorPicture> parseMonitorPicture(std::string_view message) {
  if (message.size() < kHeaderBytes || message.substr(0, 4) != "RKMP") return std::nullopt;
  const std::uint32_t kind = word(message, 4);
  if (kind > 1) return std::nullopt;
  MonitorPicture p;
  p.show = kind == 1;
  // A hide returns before the box is read, so its other header fields are neither checked nor
  // passed on.
  if (!p.show) return p;
  if (!readFrame(message, p.x, p.y, p.width, p.height, p.columns, p.rows)) return std::nullopt;
  const std::uint32_t columns = std::uint32_t(p.columns), rows = std::uint32_t(p.rows);
  const std::size_t lumaBytes = std::size_t{columns} * rows;
  // For 4 × 2 pixels this asks for 40 + 8 + 4 = 52 bytes. Checking before the resize means a
  // mismatched message allocates no pixels.
  if (message.size() != kHeaderBytes + lumaBytes + lumaBytes / 2) return std::nullopt;
  p.showAtMs = float64(message, 32);
  if (!std::isfinite(p.showAtMs)) return std::nullopt;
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
      // 91881 is 1.402 × 65536, and 32768 adds the half that makes the shift round. With luma 128
      // and a V byte of 255 the sum comes to 306, which clamp brings down to 255.
      const std::uint32_t r = clamp((l + 91881 * cr + 32768) >> 16);
      const std::uint32_t g = clamp((l - 22554 * cb - 46802 * cr + 32768) >> 16);
      const std::uint32_t b = clamp((l + 116130 * cb + 32768) >> 16);
      out[x] = r << 16 | g << 8 | b;
    }
  }
  return p;
}

}  // namespace rk::host
