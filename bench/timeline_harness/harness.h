// What the timeline benchmarks share: the 2,000-clip, 8-track document they all time, the median
// of repeated runs, and the plain deep copy of that document measured in the same run, which every
// figure is printed against (a ratio survives a slower or busier machine; microseconds do not).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "timeline/model.h"

namespace rk::bench {

inline constexpr int kTracks = 8;
inline constexpr int kClipsPerTrack = 250;
inline constexpr int kRuns = 31;

// Six video tracks then two audio tracks of 250 clips each, 30 frames long every 40 frames, with
// an opacity curve and a transform: c<track>_<index> on v1..v6, a7, a8. With linkedPairs, the
// clips of v1 and a7 are linked pairwise by index (lg_<index>).
timeline::Timeline benchTimeline(bool linkedPairs = false);

double median(std::vector<double> values);

// The median of kRuns runs of timed, each after an untimed prepare.
double medianMicros(const std::function<void()>& prepare, const std::function<void()>& timed);

// The median time of one deep copy of the document.
double copyMicros(const timeline::Timeline& document);

// "timeline: 8 tracks, 2000 clips; deep copy <us> us (baseline)".
void printBaseline(double copy);
// "<what, padded>  <us> us  <ratio>x copy".
void printRatio(const std::string& what, double micros, double copy);

}  // namespace rk::bench
