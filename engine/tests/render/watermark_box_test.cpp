// Reading where a watermark is visible from ffmpeg's alpha map, and the crop laid over the frame.
#include "render/watermark_box.h"

#include <gtest/gtest.h>

#include <functional>

namespace rk::render {
namespace {

// A PGM map of w x h with '1' where `visible` says so.
std::string alphaMap(int w, int h, const std::function<bool(int, int)>& visible) {
  std::string map = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) map += visible(x, y) ? '1' : '0';
  return map;
}

TEST(WatermarkBox, VisibleExtentOfTheAlphaMap) {
  EXPECT_EQ(visibleExtent(alphaMap(8, 6, [](int x, int y) { return x == 5 && y >= 2 && y <= 3; })),
            (VisibleExtent{8, 6, {5, 2, 1, 2}}));
  // Two separate marks make one box.
  EXPECT_EQ(visibleExtent(alphaMap(
                8, 6, [](int x, int y) { return (x == 1 && y == 4) || (x == 6 && y == 0); })),
            (VisibleExtent{8, 6, {1, 0, 6, 5}}));
  const std::string full = alphaMap(8, 6, [](int, int) { return false; });
  EXPECT_EQ(visibleExtent(full), std::nullopt) << "nothing visible";
  EXPECT_EQ(visibleExtent(full.substr(0, full.size() - 1)), std::nullopt) << "cut short";
  EXPECT_EQ(visibleExtent("P6\n8 6\n255\n" + std::string(48 * 3, '1')), std::nullopt) << "not grey";
  EXPECT_EQ(visibleExtent("P5\n8\n"), std::nullopt);
  EXPECT_EQ(visibleExtent(""), std::nullopt);
}

TEST(WatermarkBox, CropWidensByTheReachAndStaysInTheFrame) {
  const VisibleExtent mark{1920, 1080, {1813, 941, 65, 97}};
  // Same size: the colour subsampling's reach only, on even coordinates.
  EXPECT_EQ(overlayCrop(mark, 1920, 1080), (PixelBox{1804, 932, 82, 114}));
  // Scaled: the box follows, with the scaler's reach on top; the frame's edge bounds it.
  PixelBox half = overlayCrop(mark, 960, 540);
  EXPECT_EQ(half.x % 2 + half.y % 2 + half.w % 2 + half.h % 2, 0);
  EXPECT_LE(half.x, 906 - 8 - 3);
  EXPECT_GE(half.x + half.w, 939 + 8 + 3);
  EXPECT_LE(half.x + half.w, 960);
  EXPECT_LE(half.y + half.h, 540);
  const VisibleExtent corner{100, 100, {0, 90, 100, 10}};
  EXPECT_EQ(overlayCrop(corner, 100, 100), (PixelBox{0, 82, 100, 18}));
}

}  // namespace
}  // namespace rk::render
