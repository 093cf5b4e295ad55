// A picture of the program monitor sent by the page's preview worker during playback in the
// window, and the form the window paints it in.
//
// The message (little-endian): "RKMP", u32 kind (0 hides the picture, 1 shows one, 2 and 3 below),
// i32 x, i32 y, i32 width, i32 height (the picture's box in the page, in CSS pixels), u32 columns,
// u32 rows, f64 when to show it (milliseconds of the system's real-time clock, as the page's
// Date.now()), then the picture as YUV 4:2:0 planes (columns and rows even; full-range BT.601, top
// row first): Y columns × rows bytes, then U and V (columns / 2) × (rows / 2) bytes each.
//
// Kind 2 is the page's playback clock, for the window to compose the pictures itself
// (monitor_playback.h): the same header, with columns × rows the pixels wanted and the moment the
// one at which the time that follows is on screen, then f64 that time in seconds of the timeline,
// u32 the page's plan generation (a new one for every change of what is shown), u32 the byte length
// of the project's id, and the id. Kind 3 stops that playback (the pause): laid out as kind 2, the
// page's clock and generation at the pause (the header alone names none). Kind 4, laid out as
// kind 2, asks the paused page's picture at that time (a still).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::host {

struct MonitorPicture {
  bool show = false;
  int x = 0, y = 0, width = 0, height = 0;
  int columns = 0, rows = 0;
  double showAtMs = 0;
  // The timeline's time the picture shows, for one the window composed itself; -1 otherwise.
  double timeSec = -1;
  // Top row first, one 32-bit 0x00RRGGBB word per pixel in the machine's order (what an RGB24
  // image surface holds); empty when the picture is hidden.
  std::vector<std::uint32_t> pixels;
};

// The clock the messages' moments are on: the system's real-time clock in milliseconds, as the
// page's Date.now().
double realTimeMs();

enum class MonitorMessage { Hide, Picture, Clock, Stop, Still, Other };
// What a message is, from its mark and kind alone.
MonitorMessage monitorMessageKind(std::string_view message);

// The picture a message carries; nothing for a message that is not one (wrong mark or kind,
// sizes out of range, pixel bytes that do not match them).
std::optional<MonitorPicture> parseMonitorPicture(std::string_view message);

struct MonitorClock {
  int x = 0, y = 0, width = 0, height = 0;
  int columns = 0, rows = 0;
  double atMs = 0;
  double timeSec = 0;
  std::uint32_t generation = 0;
  std::string projectId;
};

// The clock a kind 2, 3 or 4 message carries; nothing for anything else, for a kind 3 of the header
// alone, or for values out of range.
std::optional<MonitorClock> parseMonitorClock(std::string_view message);

}  // namespace rk::host
