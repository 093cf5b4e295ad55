/*
 * Supplies the id text, default track names and starting documents of the timeline model.
 */
#include "timeline/model.h"

#include <cmath>

namespace rk::timeline {

namespace {
// idText returns a reference, so an absent id needs a string that outlives the call.
const std::string kEmpty;
}

const std::string& Clip::idText() const {
  return id ? *id : kEmpty;
}
const std::string& Track::idText() const {
  return id ? *id : kEmpty;
}

std::string_view DEFAULT_TRACK(std::string_view kind) {
  if (kind == "audio") return "music";
  if (kind == "text") return "captions";
  return "";
}

Timeline emptyTimeline(double width, double height, double fps) {
  Timeline t;
  t.units = "frames";
  Canvas c;
  c.width = std::trunc(width);
  c.height = std::trunc(height);
  // Truncation drops the fraction: 29.97 becomes 29.
  c.fps = std::trunc(fps);
  t.canvas = c;
  t.failures = JsonValue::array();
  return t;
}

std::vector<Track> starterTracks() {
  Track v;
  v.id = "v1";
  v.kind = "video";
  v.z = 0;
  Track a;
  a.id = "a1";
  a.kind = "audio";
  a.z = 0;
  return {v, a};
}

}  // namespace rk::timeline
