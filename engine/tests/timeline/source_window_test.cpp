// The window resolver and the linked-pair timing rules.
#include <gtest/gtest.h>

#include <chrono>

#include "timeline/source_window.h"
#include "timeline_fixture.h"

namespace rk::timeline {
namespace {

// Checks how a request for a source window, a length or a speed turns into whole-frame clip
// timing. The table sends partial requests through resolveSourceWindow and compares both source
// edges, the length and the exact notes. The later tests cover extreme speeds, the mapping of
// source seconds onto the timeline, and the timing that linked audio takes from its video. Each
// test builds its own input, so their order does not matter.
TEST(SourceWindow, ResolverTable) {
  using O = std::optional<double>;
  struct Case {
    const char* name;
    // Read as in, out, duration; {} means the value was not asked for, and the resolver works it
    // out from the state.
    SourceWindowRequest request;
    // The last value is the media length; with {} there is no known end, so nothing is clamped to
    // it.
    SourceWindowState state;
    Frame in, out, length;
    std::vector<std::string> notes;
  } cases[] = {
      {"lone in-point slips", {10, {}, {}}, {0, 90, 90, 1, false, {}}, 10, 100, 90, {}},
      {"in and duration fit", {30, {}, 60}, {0, 90, 90, 1, false, 100}, 30, 90, 60, {}},
      {"named head is kept, clip shortened",
       {60, {}, 60},
       {0, 90, 90, 1, false, 100},
       60,
       100,
       40,
       {"only 40 source frames remain after source_in=60; shortened the clip to 40 frames."}},
      {"lone out-point slides back",
       {{}, 200, {}},
       {0, 90, 90, 1, false, 150},
       60,
       150,
       90,
       {"clamped to the end of the source (150 frames)."}},
      {"both edges beat the duration",
       {10, 50, 30},
       {0, 90, 90, 1, false, {}},
       10,
       50,
       40,
       {"used the source window (40 frames at 1x); ignored duration=30 — they disagreed on the "
        "length."}},
      {"out snapped to whole frames",
       {0, 11, {}},
       {0, 20, 10, 2, false, {}},
       0,
       12,
       6,
       {"snapped source_out to 12 (asked 11) so the window matches a whole number of frames at "
        "2x."}},
      {"longer than the media",
       {{}, {}, 300},
       {0, 90, 90, 1, false, 100},
       0,
       100,
       100,
       {"source is only 100 frames long; shortened the clip to 100 frames."}},
      {"negative in-point",
       {-5, {}, {}},
       {10, 100, 90, 1, false, {}},
       0,
       90,
       90,
       {"source_in clamped to 0 (asked for -5)."}},
      {"unknown media length never clamps",
       {0, {}, 5000},
       {0, 90, 90, 1, false, {}},
       0,
       5000,
       5000,
       {}},
      {"speed change keeps content", {{}, {}, {}}, {0, 90, 90, 2, true, {}}, 0, 90, 45, {}},
      {"duration below 1 is not given", {{}, {}, 0.5}, {0, 90, 90, 1, false, {}}, 0, 90, 90, {}},
      {"shortest length at slow speed", {{}, {}, 1}, {0, 1, 1, 0.3, false, {}}, 0, 1, 2, {}},
  };
  for (const auto& c : cases) {
    SourceWindowResult r = resolveSourceWindow(c.request, c.state);
    EXPECT_EQ(r.sourceIn, c.in) << c.name;
    EXPECT_EQ(r.sourceOut, c.out) << c.name;
    // The last row shows the rounding: one frame at 0.3x covers 0.3 source frames, which rounds to
    // none, so the length becomes 2 (0.6 rounds to 1).
    EXPECT_EQ(r.length, c.length) << c.name;
    EXPECT_EQ(r.notes, c.notes) << c.name;
    (void)O{};
  }
}

TEST(SourceWindow, ExtremeSpeedsFinishAndKeepTheRule) {
  for (double speed : {1e-12, 1e-300, 1e300, 0.3333333, 7.77}) {
    auto start = std::chrono::steady_clock::now();
    SourceWindowResult r = resolveSourceWindow({0, {}, 500}, {0, 90, 90, speed, false, 1000});
    // The time limit catches a search whose number of steps grows with the speed ratio, even if it
    // would end correctly.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << speed;
    EXPECT_GE(r.sourceOut, r.sourceIn) << speed;
  }
  // At this speed a single timeline frame already needs more than 100 source frames, so none fits.
  EXPECT_EQ(longestFitting(100, 1e300), 0);
}

TEST(SourceWindow, ClipSpanToFrames) {
  Clip c;
  c.timeline_in = 100;
  c.timeline_out = 200;
  c.source_in = 30;
  // Seconds 2 to 3 at 30 fps are source frames 60 to 90; minus source_in 30 and plus timeline_in
  // 100 they become 130 to 160.
  auto r = clipSpanToFrames(c, 2, 3, 30);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->in, 130);
  EXPECT_EQ(r->out, 160);
  // Second 10 is source frame 300, which would land at 370, past the clip's end at 200, so there
  // is no span.
  EXPECT_FALSE(clipSpanToFrames(c, 10, 11, 30));
}

TEST(SourceWindow, NormalizeLinksLocksOwnAudioButNotUserLinks) {
  Timeline t = test::doc(R"([
    {"id":"v1","kind":"video","z":0,"clips":[{"id":"v","kind":"video","media_ref":"m","timeline_in":100,"timeline_out":150,"speed":2,"link_group":"g"}]},
    {"id":"a1","kind":"audio","z":0,"clips":[{"id":"a","kind":"audio","media_ref":"m","timeline_in":90,"timeline_out":190,"link_group":"g"},
                                         {"id":"bed","kind":"audio","media_ref":"music.mp3","timeline_in":200,"timeline_out":900,"link_group":"g"}]}])");
  normalizeLinks(t);
  // The video runs 50 frames at speed 2. The audio has the same media_ref, so it takes that speed
  // and length but keeps its own start: 90 + 50 = 140.
  EXPECT_EQ(test::span(t, "a"), test::S(90, 140));
  EXPECT_EQ(*test::clipOf(t, "a").speed, 2);
  EXPECT_EQ(test::span(t, "bed"), test::S(200, 900));
  EXPECT_FALSE(test::clipOf(t, "bed").speed);
}

}  // namespace
}  // namespace rk::timeline
