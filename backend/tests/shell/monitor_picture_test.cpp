#include "shell/monitor_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rk::host {
namespace {

void put(std::string& m, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) m.push_back(char((v >> (8 * i)) & 0xff));
}

std::string message(std::uint32_t kind, std::vector<std::int32_t> box, std::uint32_t columns,
                    std::uint32_t rows, const std::string& pixels) {
  std::string m = "RKMP";
  put(m, kind);
  for (auto v : box) put(m, std::uint32_t(v));
  put(m, columns);
  put(m, rows);
  const double showAt = 1234.5;
  std::uint64_t bits;
  std::memcpy(&bits, &showAt, sizeof bits);
  put(m, std::uint32_t(bits));
  put(m, std::uint32_t(bits >> 32));
  return m + pixels;
}

TEST(MonitorPicture, TurnsGlRowsIntoTheWindowsPicture) {
  // 2 × 2, bottom row first: bottom = red, green; top = blue, white (alpha ignored).
  const std::string pixels(
      "\xff\x00\x00\x10"
      "\x00\xff\x00\x20"
      "\x00\x00\xff\x30"
      "\xff\xff\xff\x40",
      16);
  const auto p = parseMonitorPicture(message(1, {-3, 40, 960, 540}, 2, 2, pixels));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->show);
  EXPECT_EQ(p->x, -3);
  EXPECT_EQ(p->y, 40);
  EXPECT_EQ(p->width, 960);
  EXPECT_EQ(p->height, 540);
  EXPECT_EQ(p->showAtMs, 1234.5);
  EXPECT_EQ(p->pixels, (std::vector<std::uint32_t>{0x0000ff, 0xffffff, 0xff0000, 0x00ff00}));
}

TEST(MonitorPicture, HideAndRefusals) {
  const auto hide = parseMonitorPicture(message(0, {0, 0, 0, 0}, 0, 0, ""));
  ASSERT_TRUE(hide);
  EXPECT_FALSE(hide->show);

  const std::string one(4, '\x7f');
  const struct {
    const char* what;
    std::string message;
  } refused[] = {
      {"too short", "RKMP"},
      {"wrong mark", "XKMP" + message(1, {0, 0, 1, 1}, 1, 1, one).substr(4)},
      {"unknown kind", message(2, {0, 0, 1, 1}, 1, 1, one)},
      {"no pixels", message(1, {0, 0, 1, 1}, 0, 0, "")},
      {"pixels short", message(1, {0, 0, 1, 1}, 2, 1, one)},
      {"pixels over", message(1, {0, 0, 1, 1}, 1, 1, one + one)},
      {"empty box", message(1, {0, 0, 0, 1}, 1, 1, one)},
      {"huge rows", message(1, {0, 0, 1, 1}, 1, 0x40000000, one)},
  };
  for (const auto& c : refused) EXPECT_FALSE(parseMonitorPicture(c.message)) << c.what;
}

}  // namespace
}  // namespace rk::host
