// Where the empty space on a track is. A gap selection is kept as a point (track and frame) and
// resolved here every time it is drawn or acted on, so an edit that shifts frames can never leave
// a highlight over material that deleting the gap would then cut.
//
//   clips |10..20| |15..40|   |50..60|     gaps [0,10) [40,50)   (after the last clip: none)
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/model.h"

namespace rk::timeline {

// Half-open [start, end) in frames.
struct Gap {
  Frame start = 0, end = 0;
  friend bool operator==(const Gap&, const Gap&) = default;
};

struct TrackGap {
  Frame start = 0, end = 0;
  std::string trackId;
};

// Every gap of the track, left to right, from frame 0 to its last clip.
std::vector<Gap> gapsOn(const Track& track);

// The gap holding the frame on the track with that id; nothing on a missing or locked track (the
// ripple that deleting a gap runs would refuse a locked track).
std::optional<TrackGap> gapAt(const Timeline& timeline, std::string_view trackId, double frame);

}  // namespace rk::timeline
