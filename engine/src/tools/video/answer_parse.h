// Reading a video model's text: the timestamps it cites, and the "## Moment" block with its shots
// that video_find_moment asks for.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace rk::tools::video {

struct CitedTime {
  std::string text;
  double seconds = 0;
};
// Every H:MM:SS or M:SS (1-3 minute digits) time with an optional fraction, standing alone
// (not inside a longer number).
std::vector<CitedTime> citedTimes(const std::string& text);

struct Shot {
  double in = 0, out = 0;
  std::string description;
};
struct Moment {
  double start = 0, end = 0;
  std::string why;
  std::vector<Shot> shots;
};
// The first valid moment of the answer; duration (when known) bounds it.
std::optional<Moment> parseMoment(const std::string& text, std::optional<double> duration);

// "MM:SS.sss": minutes as two digits, seconds with three decimals padded to six characters.
std::string mmss(double seconds);

}  // namespace rk::tools::video
