/*
 * Finds empty stretches by sweeping a track's clips in start order, and picks the one under a
 * frame. Both work from the clips as they stand and store nothing.
 */
#include "timeline/gaps.h"

#include <algorithm>

namespace rk::timeline {

std::vector<Gap> gapsOn(const Track& track) {
  std::vector<Gap> spans;
  for (const Clip& c : track.clips) {
    Frame in = c.timeline_in.value_or(0), out = c.timeline_out.value_or(0);
    // A missing edge counts as 0, and clips without positive length cover nothing.
    if (out > in) spans.push_back({in, out});
  }
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Gap& a, const Gap& b) { return a.start < b.start; });
  std::vector<Gap> gaps;
  Frame cursor = 0;
  for (const Gap& s : spans) {
    if (s.start > cursor) gaps.push_back({cursor, s.start});
    // The maximum matters for nested clips: after 10..40, a clip 15..20 must leave the cursor at
    // 40.
    cursor = std::max(cursor, s.end);
  }
  return gaps;
}

std::optional<TrackGap> gapAt(const Timeline& timeline, std::string_view trackId, double frame) {
  for (const Track& t : timeline.tracks) {
    if (!t.id || *t.id != trackId) continue;
    if (t.isLocked()) return std::nullopt;
    for (const Gap& g : gapsOn(t))
      if (static_cast<double>(g.start) <= frame && frame < static_cast<double>(g.end))
        return TrackGap{g.start, g.end, *t.id};
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace rk::timeline
