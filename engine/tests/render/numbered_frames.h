// The numbered picture the frame checks make their sources of and read back: 80x16 grey frames,
// a lit marker column, then nine columns holding the frame's number in bits from the lowest.
#pragma once
#include <cstddef>
#include <string>

namespace rk::render::testing {

constexpr int kNumberedW = 80, kNumberedH = 16;

// Raw 4:2:0 frames of the numbered picture, numbered from `first` on.
inline std::string numberedFrames(int first, int count) {
  std::string out;
  for (int n = first; n < first + count; ++n) {
    for (int y = 0; y < kNumberedH; ++y)
      for (int x = 0; x < kNumberedW; ++x) {
        const int column = x / 8;
        const bool lit = column == 0 || ((n >> (column - 1)) & 1);
        out.push_back(static_cast<char>(lit ? 235 : 16));
      }
    out.append(kNumberedW * kNumberedH / 2, static_cast<char>(128));
  }
  return out;
}

// The level of the marker column, and the number the frame carries (-1 without a lit marker).
struct NumberedRead {
  int marker = 0, number = -1;
};

// Reads the frame whose first grey sample is at `at`, its samples `stride` bytes apart.
inline NumberedRead readNumbered(const std::string& pixels, std::size_t at, std::size_t stride) {
  auto column = [&](int c) {
    int sum = 0;
    for (int y = 4; y < 12; ++y)
      for (int x = c * 8 + 2; x < c * 8 + 6; ++x)
        sum += static_cast<unsigned char>(
            pixels[at + (static_cast<std::size_t>(y) * kNumberedW + x) * stride]);
    return sum / 32;
  };
  NumberedRead r;
  r.marker = column(0);
  if (r.marker < 128) return r;
  r.number = 0;
  for (int c = 1; c < 10; ++c) r.number |= (column(c) >= 128 ? 1 : 0) << (c - 1);
  return r;
}

}  // namespace rk::render::testing
