#include "render/caption_bands.h"

#include <algorithm>

#include "render/colour_conform.h"
#include "render/frame_time.h"

namespace rk::render {

namespace {

// Ranges on one side of the tree's cut are summed flat below this many.
constexpr std::size_t LEAF_RANGES = 8;

// A test that holds on every frame of the ranges (sorted, apart) from `lo` up to `hi`: a search
// tree of "if(lt(t,…),…,…)" over their starts with flat sums of "between(t,…)" as leaves. ffmpeg's
// expression parser refuses a sum of more than 100 terms, which a flat sum of every caption window
// of a few minutes' video exceeds; the tree's depth grows with the logarithm of their number, and a
// frame evaluates one path of it.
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

// An expression holding every frame of the ranges, overlapping and touching ones merged.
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

}  // namespace

std::string captionBurn(const std::string& burns,
                        std::vector<std::pair<long long, long long>> shown,
                        const std::string& matrix, int fps) {
  const std::string when = framesExpr(std::move(shown), fps);
  if (matrix == "bt601" || when.empty()) return burns;
  const std::string only = ":enable='" + when + "'";
  return matrixChange(matrix, "bt601") + only + "," + burns + "," + matrixChange("bt601", matrix) +
         only;
}

}  // namespace rk::render
