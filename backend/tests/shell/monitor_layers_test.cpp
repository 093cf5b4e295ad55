#include "shell/monitor_layers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace rk::host {
namespace {

constexpr std::uint32_t kKey = 0xff000000u | kMonitorKey;  // the key as an opaque ARGB word
constexpr std::uint32_t kOutline = 0xff3b82f6u;            // an accent outline pixel
constexpr std::uint32_t kShadow = 0xff000001u;             // dark, one step off the key

TEST(MonitorLayers, KeepsWhatThePageDrawsOverTheKeyAndLetsThePictureThrough) {
  // 3 × 2 pixels of the page, rows 4 words apart (a stride wider than the row): the key, an outline
  // pixel, a near-key shade; the fourth word of each row lies outside the box.
  const std::vector<std::uint32_t> page = {kKey,        kOutline, kShadow, 0xffffffffu,
                                           0x00010001u, kKey,     kKey,    0xffffffffu};
  const auto layers = pageLayersOf(page.data(), 3, 2, 4 * 4);
  ASSERT_TRUE(layers);
  EXPECT_EQ(layers->columns, 3);
  EXPECT_EQ(layers->rows, 2);
  // The key is the key whatever the page's alpha byte says.
  EXPECT_EQ(layers->pixels, (std::vector<std::uint32_t>{0, kOutline, kShadow, 0, 0, 0}));

  // Only the key: nothing to paint over the pictures.
  const std::vector<std::uint32_t> bare(6, kKey);
  EXPECT_FALSE(pageLayersOf(bare.data(), 3, 2, 3 * 4));
  EXPECT_FALSE(pageLayersOf(bare.data(), 0, 2, 0));

  MonitorPicture picture;
  picture.columns = 4;  // a column and a row more than the layers: the picture keeps them
  picture.rows = 3;
  for (std::uint32_t i = 0; i < 12; ++i) picture.pixels.push_back(0x100000u * i);
  const struct {
    const char* what;
    std::uint32_t alpha;
  } windows[] = {{"24-bit window", 0}, {"32-bit window", 0xff000000u}};
  for (const auto& w : windows) {
    std::vector<std::uint32_t> out;
    composeLayers(picture, *layers, w.alpha, out);
    std::vector<std::uint32_t> want = picture.pixels;
    want[1] = kOutline & 0xffffffu;
    want[2] = kShadow & 0xffffffu;
    for (auto& v : want) v |= w.alpha;
    EXPECT_EQ(out, want) << w.what;
  }
}

}  // namespace
}  // namespace rk::host
