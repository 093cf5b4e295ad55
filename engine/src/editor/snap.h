// The timeline panel's pixel and frame arithmetic and its snapping. The panel runs a TypeScript
// copy at pointer rate; both run the case tables in testdata/timeline so they cannot drift.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "timeline/model.h"

namespace rk::editor {

// Content x of a frame at `zoom` pixels per second, and the nearest whole frame of an x.
double frameToX(double frame, double fps, double zoom, double scrollX = 0);
std::int64_t xToFrame(double x, double fps, double zoom, double scrollX = 0);

// Ascending distinct frames a drag may snap to: 0, the playhead (rounded) when given, and both
// edges of every clip not in `excludeIds` (the whole moving set, or a drag snaps to its own start).
std::vector<double> snapTargets(const timeline::Timeline& timeline,
                                const std::set<std::string>& excludeIds,
                                std::optional<double> playheadFrame);

// The nearest target within thresholdPx of the candidate (the larger on a tie), else the
// candidate itself.
double snapFrame(double candidate, const std::vector<double>& targets, double fps, double zoom,
                 double thresholdPx);

// The new start of a moved clip of length len: either edge may snap; an edge landing on a target
// wins, the smaller correction when both do (the head on a tie); never before frame 0.
double snapMoveIn(double rawIn, double len, const std::vector<double>& targets, double fps,
                  double zoom, double thresholdPx);

}  // namespace rk::editor
