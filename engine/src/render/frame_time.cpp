#include "render/frame_time.h"

#include <algorithm>
#include <cmath>

#include "render/export_filters.h"

namespace rk::render {

long long frameAt(double seconds, int fps) {
  // The margin takes a frame count that the division left a hair below a half up with the rest.
  return static_cast<long long>(std::floor(seconds * std::max(1, fps) + 0.5 + 1e-6));
}

double frameEdgeSec(long long frame, int fps) {
  return (static_cast<double>(frame) - 0.5) / std::max(1, fps);
}

std::string frameEdge(long long frame, int fps) {
  return fixed(frameEdgeSec(frame, fps), 6);
}

std::string frameWindow(double fromSec, double toSec, int fps) {
  return "between(t," + frameEdge(frameAt(fromSec, fps), fps) + "," +
         frameEdge(frameAt(toSec, fps), fps) + ")";
}

namespace {

// Ranges on one side of the tree's cut are summed flat below this many.
constexpr std::size_t LEAF_RANGES = 8;

// A test that holds on every frame of the ranges (sorted, apart) from `lo` up to `hi`.
std::string rangesExpr(const std::vector<std::pair<long long, long long>>& ranges, std::size_t lo,
                       std::size_t hi, int fps) {
  if (hi - lo <= LEAF_RANGES) {
    std::string out;
    for (std::size_t i = lo; i < hi; ++i)
      out += (i > lo ? "+" : "") + std::string("between(t,") + frameEdge(ranges[i].first, fps) +
             "," + frameEdge(ranges[i].second, fps) + ")";
    return out;
  }
  const std::size_t mid = lo + (hi - lo) / 2;
  // Ranges are at least a frame apart, so the edge before the middle one's first frame lies after
  // the last frame of every range before it.
  return "if(lt(t," + frameEdge(ranges[mid].first, fps) + ")," + rangesExpr(ranges, lo, mid, fps) +
         "," + rangesExpr(ranges, mid, hi, fps) + ")";
}

}  // namespace

std::string framesExpr(std::vector<std::pair<long long, long long>> ranges, int fps) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<long long, long long>> merged;
  for (const auto& r : ranges) {
    if (r.second <= r.first) continue;
    if (!merged.empty() && r.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  return rangesExpr(merged, 0, merged.size(), fps);
}

}  // namespace rk::render
