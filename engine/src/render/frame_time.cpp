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

}  // namespace rk::render
