#include "render/caption_bands.h"

#include <algorithm>

#include "render/colour_conform.h"
#include "render/frame_time.h"

namespace rk::render {

namespace {

// "between(t,…)+…" holding every frame of the ranges, overlapping and touching ones merged.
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
  std::string out;
  for (const auto& [first, end] : merged)
    out += (out.empty() ? "" : "+") + std::string("between(t,") + frameEdge(first, fps) + "," +
           frameEdge(end, fps) + ")";
  return out;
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
