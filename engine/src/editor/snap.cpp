/*
 * Converts between frames and panel pixels and picks the frame a dragged edge sticks to. The list
 * from snapTargets feeds snapFrame, which snapMoveIn calls once for each edge of a moved clip.
 * Nearness is measured in pixels, so the same threshold spans fewer frames as zoom grows.
 */
#include "editor/snap.h"

#include <algorithm>
#include <cmath>

namespace rk::editor {

double frameToX(double frame, double fps, double zoom, double scrollX) {
  return frame / fps * zoom - scrollX;
}

std::int64_t xToFrame(double x, double fps, double zoom, double scrollX) {
  return static_cast<std::int64_t>(std::floor((x + scrollX) / zoom * fps + 0.5));
}

std::vector<double> snapTargets(const timeline::Timeline& timeline,
                                const std::set<std::string>& excludeIds,
                                std::optional<double> playheadFrame) {
  std::set<double> frames{0};
  if (playheadFrame && std::isfinite(*playheadFrame)) {
    frames.insert(std::floor(*playheadFrame + 0.5));
  }
  for (const auto& track : timeline.tracks) {
    for (const auto& clip : track.clips) {
      if (clip.id && excludeIds.count(*clip.id)) continue;
      if (clip.timeline_in) frames.insert(static_cast<double>(*clip.timeline_in));
      if (clip.timeline_out) frames.insert(static_cast<double>(*clip.timeline_out));
    }
  }
  return {frames.begin(), frames.end()};
}

double snapFrame(double candidate, const std::vector<double>& targets, double fps, double zoom,
                 double thresholdPx) {
  const double px = candidate / fps * zoom;
  double best = candidate;
  double bestDist = thresholdPx;
  for (double target : targets) {
    const double dist = std::abs(target / fps * zoom - px);
    // Starting from the threshold lets a target exactly that far away count. Targets come in
    // ascending order, so for candidate 15 between 10 and 20, both in reach, 20 wins.
    if (dist <= bestDist) {
      best = target;
      bestDist = dist;
    }
  }
  return best;
}

double snapMoveIn(double rawIn, double len, const std::vector<double>& targets, double fps,
                  double zoom, double thresholdPx) {
  const double raw = std::max(0.0, rawIn);
  const double byHead = snapFrame(raw, targets, fps, zoom, thresholdPx);
  const double byTail = snapFrame(raw + len, targets, fps, zoom, thresholdPx) - len;
  // snapFrame returns the candidate itself when nothing is near, so a snap is recognised by
  // looking the result up among the targets.
  auto isTarget = [&targets](double f) {
    return std::find(targets.begin(), targets.end(), f) != targets.end();
  };
  const bool head = isTarget(byHead);
  // A tail snap that would start the clip before frame 0 is dropped: length 50 against target 40
  // would give -10.
  const bool tail = byTail >= 0 && isTarget(byTail + len);
  if (head && tail) return std::abs(byTail - raw) < std::abs(byHead - raw) ? byTail : byHead;
  if (head) return byHead;
  if (tail) return byTail;
  return raw;
}

}  // namespace rk::editor
