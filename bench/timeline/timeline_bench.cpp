// Builds a 2,000-clip, 8-track timeline and times one move, one ripple delete and one validation
// pass, each printed as a ratio to a plain deep copy of the same document measured in this run.
// Every operation is timed on its own fresh copy, so the copy itself is not part of its time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "timeline/clip_edits.h"
#include "timeline/placement.h"
#include "timeline/validate.h"

using namespace rk::timeline;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTracks = 8;
constexpr int kClipsPerTrack = 250;

Timeline build() {
  Timeline t = emptyTimeline();
  for (int k = 0; k < kTracks; ++k) {
    Track track;
    track.id = (k < 6 ? "v" : "a") + std::to_string(k + 1);
    track.kind = k < 6 ? "video" : "audio";
    track.z = k;
    for (int i = 0; i < kClipsPerTrack; ++i) {
      Clip c;
      c.id = "c" + std::to_string(k) + "_" + std::to_string(i);
      c.kind = k < 6 ? "video" : "audio";
      c.media_ref = "media_0123456789ab";
      c.timeline_in = i * 40;
      c.timeline_out = i * 40 + 30;
      c.source_in = 10;
      c.source_out = 40;
      c.opacity = Animatable(std::vector<Keyframe>{{0, 0, {}, {}}, {29, 1, "ease-in", {}}});
      c.transform = Transform{Position{0.5, 0.5, {}}, 1.0, {}, {}, {}};
      if (k == 0) c.link_group = "lg_" + std::to_string(i);
      if (k == 6) {
        c.link_group = "lg_" + std::to_string(i);
        c.media_ref = "media_0123456789ab";
      }
      track.clips.push_back(std::move(c));
    }
    t.tracks.push_back(std::move(track));
  }
  return t;
}

// The median time of `runs` runs of `op` on a fresh copy each (the copy made before the clock).
double medianMicros(const Timeline& base, int runs, const std::function<void(Timeline&)>& op) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    Timeline work = base;
    auto start = Clock::now();
    op(work);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  Timeline base = build();
  const int runs = 31;
  volatile std::size_t sink = 0;

  double copy = medianMicros(base, runs, [&](Timeline& t) {
    Timeline again = t;
    sink = sink + again.tracks.size();
  });
  double move = medianMicros(base, runs, [](Timeline& t) {
    moveClips(t, {{"c0_100", JsonValue(4001), std::nullopt}});
  });
  double ripple = medianMicros(base, runs, [](Timeline& t) {
    RippleDeleteArgs args;
    args.track_id = "v2";
    // The gap after a clip: every sync-locked track shifts 10 frames earlier.
    args.start = JsonValue(4030);
    args.end = JsonValue(4040);
    rippleDelete(t, args);
  });
  double validate =
      medianMicros(base, runs, [&](Timeline& t) { sink = sink + validateTimeline(t).size(); });

  std::printf("timeline: %d tracks, %d clips; deep copy %.1f us (baseline)\n", kTracks,
              kTracks * kClipsPerTrack, copy);
  std::printf("move one clip      %8.1f us  %6.2fx copy\n", move, move / copy);
  std::printf("ripple delete      %8.1f us  %6.2fx copy\n", ripple, ripple / copy);
  std::printf("validation pass    %8.1f us  %6.2fx copy\n", validate, validate / copy);
  return 0;
}
