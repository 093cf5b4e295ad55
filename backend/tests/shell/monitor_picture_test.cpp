/*
 * Builds monitor messages byte by byte and checks what the parsers read from them and what they
 * refuse. A shared builder writes a 40-byte header, to which the picture tests add planes and the
 * clock tests add a time, a generation and a project id. The refusal tables pair each malformed
 * message with a label, so a failure names its case.
 */
#include "shell/monitor_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rk::host {
namespace {

// Shifting fixes the order at least significant byte first on any host: 960 (0x3c0) becomes c0 03
// 00 00.
void put(std::string& m, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) m.push_back(char((v >> (8 * i)) & 0xff));
}

// `box` must hold four values (x, y, width, height): the loop writes as many as it gets, and
// another count would shift every later field.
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

TEST(MonitorPicture, TurnsPlanesIntoTheWindowsPicture) {
  const struct {
    const char* what;
    // The explicit length 6 keeps the first case whole, since its leading zero byte would end a
    // plain literal. For the red, Y is 76 and V is 255, so R = 76 + 1.402 × (255 − 128) ≈ 254, or
    // 0xfe.
    std::string planes;  // Y (2 × 2, top row first), U, V
    std::vector<std::uint32_t> pixels;
  } cases[] = {
      {"greys, top row first",
       std::string("\x00\xff\x80\x80\x80\x80", 6),
       {0x000000, 0xffffff, 0x808080, 0x808080}},
      {"red as the page packs it",
       std::string("\x4c\x4c\x4c\x4c\x55\xff", 6),
       {0xfe0000, 0xfe0000, 0xfe0000, 0xfe0000}},
  };
  for (const auto& c : cases) {
    const auto p = parseMonitorPicture(message(1, {-3, 40, 960, 540}, 2, 2, c.planes));
    ASSERT_TRUE(p) << c.what;
    EXPECT_TRUE(p->show);
    EXPECT_EQ(p->x, -3);
    EXPECT_EQ(p->y, 40);
    EXPECT_EQ(p->width, 960);
    EXPECT_EQ(p->height, 540);
    EXPECT_EQ(p->showAtMs, 1234.5);
    EXPECT_EQ(p->pixels, c.pixels) << c.what;
  }
}

TEST(MonitorPicture, HideAndRefusals) {
  // Kind 0 passes with the empty box and zero size that a kind 1 picture is refused for.
  const auto hide = parseMonitorPicture(message(0, {0, 0, 0, 0}, 0, 0, ""));
  ASSERT_TRUE(hide);
  EXPECT_FALSE(hide->show);

  const std::string one(6, '\x7f');  // the planes of 2 × 2 pixels
  const struct {
    const char* what;
    // "Odd columns" carries 9 bytes, exactly 3 × 2 × 3 / 2, so its length alone does not give it
    // away. "Huge rows" makes 2^31 pixels, one more than a signed 32-bit count holds.
    std::string message;
  } refused[] = {
      {"too short", "RKMP"},
      {"wrong mark", "XKMP" + message(1, {0, 0, 1, 1}, 2, 2, one).substr(4)},
      {"a clock", message(2, {0, 0, 1, 1}, 2, 2, one)},
      {"unknown kind", message(7, {0, 0, 1, 1}, 2, 2, one)},
      {"no pixels", message(1, {0, 0, 1, 1}, 0, 0, "")},
      {"odd columns", message(1, {0, 0, 1, 1}, 3, 2, one + "\x7f\x7f\x7f")},
      {"planes short", message(1, {0, 0, 1, 1}, 4, 2, one)},
      {"planes over", message(1, {0, 0, 1, 1}, 2, 2, one + one)},
      {"empty box", message(1, {0, 0, 0, 1}, 2, 2, one)},
      {"huge rows", message(1, {0, 0, 1, 1}, 2, 0x40000000, one)},
  };
  for (const auto& c : refused) EXPECT_FALSE(parseMonitorPicture(c.message)) << c.what;
}

// `idBytes` is given apart from `id` so that a case can state a wrong length.
std::string clock(double timeSec, const std::string& id, std::uint32_t idBytes,
                  std::uint32_t kind = 2) {
  std::string m = message(kind, {5, 6, 480, 270}, 960, 540, "");
  std::uint64_t bits;
  std::memcpy(&bits, &timeSec, sizeof bits);
  put(m, std::uint32_t(bits));
  put(m, std::uint32_t(bits >> 32));
  put(m, 7);
  put(m, idBytes);
  return m + id;
}

TEST(MonitorPicture, ReadsThePlaybackClock) {
  EXPECT_EQ(monitorMessageKind(clock(1, "p", 1)), MonitorMessage::Clock);
  // The header alone is enough to name the kind, though parseMonitorClock refuses the same bytes
  // below.
  EXPECT_EQ(monitorMessageKind(message(3, {0, 0, 0, 0}, 0, 0, "")), MonitorMessage::Stop);
  const auto c = parseMonitorClock(clock(12.5, "proj-1", 6));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->x, 5);
  EXPECT_EQ(c->width, 480);
  EXPECT_EQ(c->columns, 960);
  EXPECT_EQ(c->rows, 540);
  EXPECT_EQ(c->atMs, 1234.5);
  EXPECT_EQ(c->timeSec, 12.5);
  EXPECT_EQ(c->generation, 7u);
  EXPECT_EQ(c->projectId, "proj-1");
  // The pause names the page's clock at it, laid out alike.
  const auto paused = parseMonitorClock(clock(3.5, "p", 1, 3));
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->generation, 7u);
  EXPECT_EQ(paused->timeSec, 3.5);

  const struct {
    const char* what;
    // NaN needs its own case because it compares false with everything, so a test for `timeSec <
    // 0` would not catch it.
    std::string message;
  } refused[] = {
      {"no project", clock(1, "", 0)},
      {"id longer than said", clock(1, "proj", 3)},
      {"id shorter than said", clock(1, "proj", 5)},
      {"before the start", clock(-1, "p", 1)},
      {"not a number", clock(std::nan(""), "p", 1)},
      {"a picture", message(1, {0, 0, 1, 1}, 2, 2, std::string(6, '\x7f'))},
      {"header only", message(2, {5, 6, 480, 270}, 960, 540, "")},
      {"a pause of the header alone", message(3, {0, 0, 0, 0}, 0, 0, "")},
  };
  for (const auto& r : refused) EXPECT_FALSE(parseMonitorClock(r.message)) << r.what;
}

}  // namespace
}  // namespace rk::host
