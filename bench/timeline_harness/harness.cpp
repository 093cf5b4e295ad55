#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "timeline/json_value.h"

namespace rk::bench {

using Clock = std::chrono::steady_clock;

timeline::Timeline benchTimeline(bool linkedPairs) {
  using namespace rk::timeline;
  Timeline t = emptyTimeline();
  for (int k = 0; k < kTracks; ++k) {
    Track track;
    track.id = (k < 6 ? "v" : "a") + std::to_string(k + 1);
    track.kind = k < 6 ? "video" : "audio";
    track.z = k;
    for (int i = 0; i < kClipsPerTrack; ++i) {
      Clip c;
      c.id = "c" + std::to_string(k) + "_" + std::to_string(i);
      c.kind = track.kind;
      c.media_ref = "media_0123456789ab";
      c.timeline_in = i * 40;
      c.timeline_out = i * 40 + 30;
      c.source_in = 10;
      c.source_out = 40;
      c.opacity = Animatable(std::vector<Keyframe>{{0, 0, {}, {}}, {29, 1, "ease-in", {}}});
      c.transform = Transform{Position{0.5, 0.5, {}}, 1.0, {}, {}, {}};
      if (linkedPairs && (k == 0 || k == 6)) c.link_group = "lg_" + std::to_string(i);
      track.clips.push_back(std::move(c));
    }
    t.tracks.push_back(std::move(track));
  }
  return t;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double medianMicros(const std::function<void()>& prepare, const std::function<void()>& timed) {
  std::vector<double> times;
  for (int r = 0; r < kRuns; ++r) {
    if (prepare) prepare();
    const auto start = Clock::now();
    timed();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return median(std::move(times));
}

double copyMicros(const timeline::Timeline& document) {
  volatile std::size_t sink = 0;
  return medianMicros({}, [&] {
    timeline::Timeline again = document;
    // Copies share their clips; the baseline is the copy of every clip, made as plain values in
    // one list per track (what a copy of the document cost before clips were shared, so the
    // figures stay comparable and the sharing's own bookkeeping does not pad the baseline).
    std::vector<std::vector<timeline::Clip>> clips;
    clips.reserve(again.tracks.size());
    for (const auto& track : again.tracks)
      clips.emplace_back(track.clips.begin(), track.clips.end());
    sink = sink + clips.size() + again.tracks.size();
  });
}

void printBaseline(double copy) {
  std::printf("timeline: %d tracks, %d clips; deep copy %.1f us (baseline)\n", kTracks,
              kTracks * kClipsPerTrack, copy);
}

void printRatio(const std::string& what, double micros, double copy) {
  std::printf("%-24s %8.1f us  %6.2fx copy\n", what.c_str(), micros, micros / copy);
}

}  // namespace rk::bench
