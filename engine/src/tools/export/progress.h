// ffmpeg's machine-readable progress ("-progress pipe:1 -nostats"): blocks of key=value lines,
// about every half second, each closed by "progress=continue" (or "progress=end" for the last).
// A reader accepts standard output in chunks of any split and reports one record per block.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::exporting {

struct RenderProgress {
  std::int64_t frame = 0;  // output frames written
  double fps = 0;          // encoding rate, 0 when unreported
  double outMs = 0;        // milliseconds of output written
  double speed = 0;        // multiple of real time, 0 when unknown
  bool done = false;       // the final block
};

struct ParsedBlocks {
  std::vector<RenderProgress> records;
  std::string rest;  // the unfinished remainder
};

ParsedBlocks parseProgressBlocks(std::string_view text);
// "HH:MM:SS(.frac)" in milliseconds; anything else (ffmpeg's "N/A") is 0.
double hhmmssToMs(std::string_view text);

// Feeds chunks of output; calls back once per complete block, in order. A producer without line
// feeds cannot grow the buffer past 64,000 characters: only the last 8,000 are kept then.
class ProgressReader {
 public:
  explicit ProgressReader(std::function<void(const RenderProgress&)> onBlock)
      : onBlock_(std::move(onBlock)) {}
  void feed(std::string_view chunk);
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::function<void(const RenderProgress&)> onBlock_;
  std::string buffer_;
};

// 0 when the total or the written time is not above 0; else min(1, written / total).
double progressFraction(double writtenMs, double totalMs);
// Seconds left: null without a total or a speed; 0 when nothing remains.
std::optional<double> etaSeconds(double writtenMs, double totalMs, double speed);
// "45s", "2m 05s"; empty for null, non-finite or negative values.
std::string formatEta(std::optional<double> seconds);

}  // namespace rk::exporting
