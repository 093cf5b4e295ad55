#include "media/key_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "media/source_probe.h"

namespace rk::media {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// A read covers this much either side of the time asked about: enough for the key frame interval
// of every common recorder, and the time a playback moves on into.
constexpr double BEFORE_SEC = 30, AFTER_SEC = 30;

struct KeyFrame {
  double pts = 0, decode = 0;
};

// The packets read over [from, to], and the key frames among them in order of time.
struct Stretch {
  double from = 0, to = 0;
  std::vector<KeyFrame> keys;
};

struct Known {
  FileStamp stamp;
  std::vector<Stretch> stretches;
};

std::mutex mu;
std::map<std::string, Known>& known() {
  static std::map<std::string, Known> files;
  return files;
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", s);
  return text;
}

std::optional<double> numberIn(const std::string& text) {
  if (text.empty() || text == "N/A") return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The answer one stretch gives for `t`: the last key frame at or before it, or, for a stretch
// that starts at the beginning, that there is none (the stream's start answers).
std::optional<double> answerIn(const Stretch& s, double t) {
  if (t < s.from || t > s.to) return std::nullopt;
  const KeyFrame* best = nullptr;
  for (const KeyFrame& k : s.keys)
    if (k.pts <= t) best = &k;
  if (best) return best->decode;
  if (s.from == -kInf) return -kInf;
  return std::nullopt;
}

std::optional<double> lookUp(const std::string& path, const FileStamp& stamp, double t) {
  std::lock_guard lock(mu);
  const auto it = known().find(path);
  if (it == known().end() || !(it->second.stamp == stamp)) return std::nullopt;
  for (const Stretch& s : it->second.stretches)
    if (const auto answer = answerIn(s, t)) return answer;
  return std::nullopt;
}

void keep(const std::string& path, const FileStamp& stamp, Stretch stretch) {
  std::lock_guard lock(mu);
  Known& k = known()[path];
  if (!(k.stamp == stamp)) k = Known{stamp, {}};
  k.stretches.push_back(std::move(stretch));
}

// Reads the video packets over [from, to] (from the beginning when `from` is -inf).
std::optional<Stretch> readStretch(CommandRunner& runner, const std::string& path, double from,
                                   double to) {
  const std::string interval = (from == -kInf ? "" : seconds(from)) + "%" + seconds(to);
  const CommandResult r = runner.run(
      "ffprobe", {"-v", "error", "-select_streams", "v:0", "-read_intervals", interval,
                  "-show_entries", "packet=pts_time,dts_time,flags", "-of", "csv=p=0", path});
  if (r.code != 0) return std::nullopt;
  Stretch s{from, to, {}};
  double first = kInf, last = -kInf;
  std::istringstream lines(r.stdout);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    if (fields.size() < 3) continue;
    const auto pts = numberIn(fields[0]), dts = numberIn(fields[1]);
    if (!pts) continue;
    first = std::min(first, *pts);
    last = std::max(last, *pts);
    if (fields[2].find('K') != std::string::npos)
      s.keys.push_back({*pts, std::min(*pts, dts.value_or(*pts))});
  }
  // The seek lands near `from`, not on it: the stretch covers what was read. Packets stopping well
  // short of its end: the stream ended there.
  if (from != -kInf) s.from = first;
  if (last < to - 1) s.to = kInf;
  std::sort(s.keys.begin(), s.keys.end(),
            [](const KeyFrame& a, const KeyFrame& b) { return a.pts < b.pts; });
  return s;
}

}  // namespace

std::optional<double> knownKeyFrameBefore(const std::string& path, double seconds) {
  const auto stamp = stampOf(path);
  if (!stamp) return std::nullopt;
  return lookUp(path, *stamp, seconds);
}

std::optional<double> keyFrameBefore(CommandRunner& runner, const std::string& path,
                                     double seconds) {
  const auto stamp = stampOf(path);
  if (!stamp) return std::nullopt;
  if (const auto answer = lookUp(path, *stamp, seconds)) return answer;
  // Around the time, then, when no key frame came before it there, from the beginning.
  const double around = seconds - BEFORE_SEC > 0 ? seconds - BEFORE_SEC : -kInf;
  for (const double from : {around, -kInf}) {
    auto stretch = readStretch(runner, path, from, seconds + AFTER_SEC);
    if (!stretch) return std::nullopt;
    const auto answer = answerIn(*stretch, seconds);
    keep(path, *stamp, std::move(*stretch));
    if (answer || from == -kInf) return answer;
  }
  return std::nullopt;
}

}  // namespace rk::media
