// ffmpeg's progress stream, the time-left arithmetic and the dialog's job store.
#include <gtest/gtest.h>

#include "tools/export/job_store.h"
#include "tools/export/progress.h"

namespace rk::exporting {
namespace {

// Each text holds exactly one block closed by a progress line, so each must give one record and
// leave nothing behind. Only progress=end sets done.
TEST(ProgressParse, BlocksFieldsAndRemainder) {
  struct Case {
    const char* text;
    std::int64_t frame;
    double fps, outMs, speed;
    bool done;
  };
  // Both out_time_us and out_time_ms are read as microseconds: 500000 becomes 500 ms and 2000000
  // becomes 2000 ms. A negative frame reads as 0, spaces around a key and its value are dropped,
  // and a line with an empty key is skipped.
  const Case cases[] = {
      {"frame=12\nfps=24.5\nout_time_us=500000\nspeed=1.53x\nprogress=continue\n", 12, 24.5, 500,
       1.53, false},
      // The microsecond field is present, so its N/A reads as 0 and out_time is not consulted.
      {"out_time_us=N/A\nout_time=00:00:01.500000\nprogress=continue\n", 0, 0, 0, 0, false},
      {"out_time=00:00:01.500000\nspeed=N/A\nprogress=end\n", 0, 0, 1500, 0, true},
      {"out_time_ms=2000000\nframe=-3\nprogress=continue\n", 0, 0, 2000, 0, false},
      {"  frame = 7 \n=junk\nprogress=continue\n", 7, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    const ParsedBlocks p = parseProgressBlocks(c.text);
    ASSERT_EQ(p.records.size(), 1u) << c.text;
    const RenderProgress& r = p.records[0];
    EXPECT_EQ(r.frame, c.frame) << c.text;
    EXPECT_DOUBLE_EQ(r.fps, c.fps) << c.text;
    EXPECT_DOUBLE_EQ(r.outMs, c.outMs) << c.text;
    EXPECT_DOUBLE_EQ(r.speed, c.speed) << c.text;
    EXPECT_EQ(r.done, c.done) << c.text;
    EXPECT_EQ(p.rest, "") << c.text;
  }
  // Fields of an unfinished block and an unfinished line stay in the remainder.
  EXPECT_EQ(parseProgressBlocks("frame=1\nprogress=continue\nframe=2\nout_ti").rest,
            "frame=2\nout_ti");
  // 1 h, 2 min and 3.5 s add up as 3600000 + 120000 + 3500. Hours may run past two digits, but a
  // short field such as "1:2:3" counts as malformed and gives 0.
  EXPECT_DOUBLE_EQ(hhmmssToMs("01:02:03.5"), 3723500);
  EXPECT_DOUBLE_EQ(hhmmssToMs("123:00:00"), 123 * 3600000.0);
  for (const char* bad : {"N/A", "1:2:3", "00:00", "", "00:00:0x"})
    EXPECT_DOUBLE_EQ(hhmmssToMs(bad), 0) << bad;
}

TEST(ProgressParse, ReaderJoinsChunksAndBoundsItsBuffer) {
  std::vector<RenderProgress> seen;
  ProgressReader reader([&](const RenderProgress& r) { seen.push_back(r); });
  // The cut falls inside a number: "12" must wait for "50000" so that 1250000 microseconds come
  // out as 1250 ms, not as two wrong values.
  reader.feed("frame=3\nout_time_us=12");
  EXPECT_TRUE(seen.empty());
  reader.feed("50000\nprogress=continue\nfra");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_DOUBLE_EQ(seen[0].outMs, 1250);
  reader.feed("me=9\nprogress=end\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].frame, 9);
  EXPECT_TRUE(seen[1].done);

  // Without a newline nothing can be parsed, so the reader keeps 8000 of the 70000 characters
  // rather than growing with its input.
  reader.feed(std::string(70000, 'x'));
  EXPECT_EQ(reader.buffered(), 8000u);
}

TEST(ProgressParse, FractionTimeLeftAndItsText) {
  EXPECT_DOUBLE_EQ(progressFraction(500, 0), 0);
  EXPECT_DOUBLE_EQ(progressFraction(0, 1000), 0);
  EXPECT_DOUBLE_EQ(progressFraction(250, 1000), 0.25);
  EXPECT_DOUBLE_EQ(progressFraction(1100, 1000), 1);
  EXPECT_FALSE(etaSeconds(100, 1000, 0));
  EXPECT_FALSE(etaSeconds(100, 0, 2));
  EXPECT_DOUBLE_EQ(*etaSeconds(1000, 1000, 2), 0);
  // The remaining output time is divided by the speed: 10000 ms at 2x takes 5 s. A zero speed or
  // zero total gives no estimate at all.
  EXPECT_DOUBLE_EQ(*etaSeconds(0, 10000, 2), 5);
  EXPECT_EQ(formatEta(59), "59s");
  // Seconds are rounded up before they are split into minutes, so 59.2 becomes 60 and carries
  // over.
  EXPECT_EQ(formatEta(59.2), "1m 00s");
  EXPECT_EQ(formatEta(125), "2m 05s");
  EXPECT_EQ(formatEta(std::nullopt), "");
  EXPECT_EQ(formatEta(-1), "");
}

TEST(ExportJob, FollowsOnlyItsOwnEncodeAndNeverReopens) {
  std::vector<Json> published;
  ExportJobStore store([&](const ExportJobState& s) { published.push_back(s.toJson()); });
  store.begin(1000);
  EXPECT_EQ(store.state().phase, "preparing");
  EXPECT_TRUE(store.running());
  // Before its encode is known, and from any other encode (an agent's export, an analysis
  // render), progress is ignored.
  store.progress("job-a", {10, 30, 500, 2, false}, 2000);
  EXPECT_EQ(store.state().phase, "preparing");
  store.attach("job-a");
  store.progress("job-b", {10, 30, 500, 2, false}, 2000);
  EXPECT_FALSE(store.state().fraction);
  store.progress("job-a", {0, 0, 0, 0, false}, 2000);
  EXPECT_EQ(store.state().phase, "rendering");
  EXPECT_FALSE(store.state().fraction);  // unknown until a position is reported
  // 500 of 2000 ms gives 0.25, and the remaining 1500 ms at 2x gives 0.75 s.
  store.progress("job-a", {15, 30, 500, 2, false}, 2000);
  EXPECT_DOUBLE_EQ(*store.state().fraction, 0.25);
  EXPECT_DOUBLE_EQ(*store.state().etaSec, 0.75);
  EXPECT_EQ(store.state().frame, 15);

  store.finish("done", "/home/u/Downloads/a.mp4");
  EXPECT_FALSE(store.running());
  // A record that arrives late for the same encode must not turn a finished job back to rendering.
  store.progress("job-a", {60, 30, 2000, 2, true}, 2000);
  EXPECT_EQ(store.state().phase, "done");
  EXPECT_DOUBLE_EQ(*store.state().fraction, 1);
  EXPECT_EQ(published.back()["savedTo"], "/home/u/Downloads/a.mp4");
  store.reset();
  EXPECT_EQ(published.back(), ExportJobState{}.toJson());
}

}  // namespace
}  // namespace rk::exporting
