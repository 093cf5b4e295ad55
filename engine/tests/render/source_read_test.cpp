// How a video source is read: the probe's timing read as a SourceReading, and the seek, the read's
// end and the head's timing the plan gives each kind of container.
#include <gtest/gtest.h>

#include <algorithm>

#include "render/export_command.h"
#include "render/source_read.h"
#include "render_fixture.h"

namespace rk::render {
namespace {

// A probe's timing part as media's timingRecord gives it.
Json timing(const char* format, const char* formatStart, Json video) {
  return {{"format_name", format}, {"start_time", formatStart}, {"video", std::move(video)}};
}

TEST(SourceRead, ProbeTimingIsReadAsTheSourcesClock) {
  const auto ts = sourceReadingOf(timing("mpegts", "1.456778",
                                         {{"time_base", "1/90000"},
                                          {"start_time", "1.480000"},
                                          {"r_frame_rate", "50/1"},
                                          {"avg_frame_rate", "50/1"},
                                          {"has_b_frames", 2}}));
  ASSERT_TRUE(ts);
  EXPECT_EQ(ts->format, "mpegts");
  EXPECT_EQ(ts->tickNum, 1);
  EXPECT_EQ(ts->tickDen, 90000);
  EXPECT_EQ(ts->startUs, 1456778);
  EXPECT_EQ(ts->videoStartUs, 1480000);
  EXPECT_EQ(leadUs(ts), 23222);
  EXPECT_EQ(ts->rateNum, 50);
  EXPECT_EQ(ts->reorder, 2);
  EXPECT_FALSE(seeksToKeyFrames(*ts));

  // A rate that varies (its average off its nominal rate), and a time base standing in for one.
  for (const auto& [rate, average] :
       {std::pair{"30/1", "2997/100"}, std::pair{"90000/1", "90000/1"}}) {
    const auto r = sourceReadingOf(timing("mov,mp4,m4a,3gp,3g2,mj2", "0.000000",
                                          {{"time_base", "1/90000"},
                                           {"start_time", "0.000000"},
                                           {"r_frame_rate", rate},
                                           {"avg_frame_rate", average}}));
    ASSERT_TRUE(r) << rate;
    EXPECT_EQ(r->rateNum, 0) << rate;
    EXPECT_TRUE(seeksToKeyFrames(*r));
  }
  EXPECT_FALSE(sourceReadingOf(timing("wav", "0.000000", nullptr)));
}

// The picture's own length, from its first frame: the stream's, or where Matroska's tag says its
// last frame ends; never the container's, which counts a sound that outlasts the picture.
TEST(SourceRead, ThePicturesLengthIsItsStreamsOwn) {
  struct Case {
    Json video;
    std::optional<double> pictureSec;
  };
  const Case cases[] = {
      {{{"start_time", "0.007000"}, {"duration", "2.000000"}}, 2.0},
      {{{"start_time", "0.007000"}, {"tags", {{"DURATION", "00:00:02.007000000"}}}}, 2.0},
      {{{"start_time", "0.000000"}, {"tags", {{"DURATION", "01:02:03.500000000"}}}}, 3723.5},
      {{{"start_time", "0.007000"}}, std::nullopt},
      {{{"start_time", "0.007000"}, {"tags", {{"DURATION", "2.007"}}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Json t = timing("matroska,webm", "-0.007000", c.video);
    t["duration"] = "4.008000";
    const auto r = sourceReadingOf(t);
    ASSERT_TRUE(r) << c.video;
    EXPECT_EQ(r->pictureSec.has_value(), c.pictureSec.has_value()) << c.video;
    if (r->pictureSec && c.pictureSec) EXPECT_NEAR(*r->pictureSec, *c.pictureSec, 1e-9) << c.video;
  }
}

TEST(SourceRead, EachContainerIsReadOnItsOwnClock) {
  auto reading = [](const char* format, long long tickDen, long long startUs, long long videoUs,
                    long long rate, int reorder) {
    SourceReading r;
    r.format = format;
    r.tickNum = 1;
    r.tickDen = tickDen;
    r.startUs = startUs;
    r.videoStartUs = videoUs;
    r.rateNum = rate;
    r.rateDen = rate ? 1 : 0;
    r.reorder = reorder;
    return r;
  };
  struct Case {
    const char* name;
    std::optional<SourceReading> reading;
    double window, wanted, end;
    std::optional<double> keyFrame;
    std::optional<std::string> seek;
    std::string to;
    std::vector<std::string> timing;
  } cases[] = {
      // Frames in decode order come as many ticks late as the decoder holds back: the head takes
      // them off, and -to reaches that much further, and a tick more.
      {"avi with b-frames",
       reading("avi", 25, 0, 0, 25, 2),
       3.4,
       3.2,
       3.454,
       std::nullopt,
       "3.200000",
       "3.574000",
       {"settb=AVTB", "setpts=PTS-3480000"}},
      // Stamps of a 30 fps source in milliseconds go back on the rate's grid.
      {"matroska at 30",
       reading("matroska,webm", 1000, 0, 0, 30, 0),
       2,
       1.8,
       3,
       std::nullopt,
       "1.800000",
       "3.001000",
       {"settb=AVTB",
        "setpts='round(if(lte(abs((PTS+0.000000)-round((PTS+0.000000)/33333.333333)*33333.333333),"
        "501.000000),round((PTS+0.000000)/33333.333333)*33333.333333,(PTS+0.000000)))-2000000'"}},
      // No index of key frames: read from before the key frame, on the container's clock.
      {"transport stream",
       reading("mpegts", 90000, 1456778, 1480000, 50, 2),
       12,
       11.8,
       13,
       10.0,
       "9.523222",
       "13.023233",
       {"settb=AVTB", "setpts=PTS-13480000"}},
      // ... or from its start while the key frame is not known.
      {"transport stream, key frame unknown",
       reading("mpegts", 90000, 1456778, 1480000, 50, 2),
       12,
       11.8,
       13,
       std::nullopt,
       std::nullopt,
       "13.023233",
       {"settb=AVTB", "setpts=PTS-13480000"}},
      // Near the start a read begins at the beginning.
      {"near the start",
       reading("mov,mp4,m4a,3gp,3g2,mj2", 12800, 0, 0, 25, 2),
       0.9,
       0.7,
       2,
       std::nullopt,
       std::nullopt,
       "2.000078",
       {"settb=AVTB", "setpts=PTS-900000"}},
      // Unknown: timed from 0 and read by seeking.
      {"unknown",
       std::nullopt,
       5,
       4.8,
       6,
       std::nullopt,
       "4.800000",
       "6.000000",
       {"settb=AVTB", "setpts=PTS-5000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VideoRead read = planVideoRead(c.reading, c.window, c.wanted, c.end, c.keyFrame);
    EXPECT_EQ(read.seekSec ? std::optional<std::string>(fixed(*read.seekSec, 6)) : std::nullopt,
              c.seek);
    EXPECT_EQ(fixed(read.toSec, 6), c.to);
    EXPECT_EQ(readTiming(read, c.window), c.timing);
  }
}

// A stream copy keeps, in decode order from its key frame, every picture shown before the end and
// what the pictures shown need to run on without a gap; the rest of it ends at the end, or with
// the picture when that runs later, and always after its seek.
TEST(SourceRead, ACopyEndsOnTheFirstPictureNothingShownIsMissingBefore) {
  // Times shown at, in decode order, of 25 fps pictures: frame n at n / 25.
  auto shown = [](std::initializer_list<int> frames) {
    std::vector<double> out;
    for (int n : frames) out.push_back(n / 25.0);
    return out;
  };
  struct Case {
    const char* name;
    std::vector<double> shown;
    double end;
    std::optional<long long> pictures;
    double lastShown;
  } cases[] = {
      // I0 P2 B1 P4 B3 P6 B5: frames before 4/25 are 0..3; B3 needs P4, decoded before it.
      {"one b-frame", shown({0, 2, 1, 4, 3, 6, 5}), 4 / 25.0, 5, 4 / 25.0},
      // Ending on a reference picture: its b-frames before it come next, and they are shown.
      {"ends on a reference", shown({0, 2, 1, 4, 3, 6, 5}), 5 / 25.0, 5, 4 / 25.0},
      // A pyramid: P4 B2 B1 B3; to show 0..1 the copy runs to 4, with 2 and 3 between.
      {"pyramid", shown({0, 4, 2, 1, 3, 8, 6, 5, 7}), 2 / 25.0, 5, 4 / 25.0},
      {"pyramid, whole group", shown({0, 4, 2, 1, 3, 8, 6, 5, 7}), 5 / 25.0, 5, 4 / 25.0},
      // No reordering: exactly the pictures before the end.
      {"in order", shown({0, 1, 2, 3, 4, 5}), 3 / 25.0, 3, 2 / 25.0},
      // Varying times, and a time a container rounded to a hair before the end: not before it.
      {"varying", {0, 0.041, 0.07, 0.1195, 0.16}, 0.12, 3, 0.07},
      {"nothing before the end", shown({5, 7, 6}), 4 / 25.0, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = copyPictures(c.shown, c.end);
    ASSERT_EQ(got.has_value(), c.pictures.has_value());
    if (!got) continue;
    EXPECT_EQ(got->pictures, *c.pictures);
    EXPECT_DOUBLE_EQ(got->lastShownSec, c.lastShown);
  }

  SourceReading mkv;
  mkv.format = "matroska,webm";
  mkv.reorder = 2;
  SourceReading mp4 = mkv;
  mp4.format = "mov,mp4,m4a,3gp,3g2,mj2";
  SourceReading avi = mkv;
  avi.format = "avi";
  struct Plan {
    const char* name;
    SourceReading reading;
    double start, end;
    std::optional<CopyPictures> pictures;
    std::vector<std::string> input, output;
  } plans[] = {
      // Matroska's seek is moved on past the early aim; a range shorter than that still ends
      // after it (it was refused as "-to smaller than -ss").
      {"short range in matroska",
       mkv,
       3.0,
       3.1,
       CopyPictures{4, 3.12},
       {"-ss", "3.130935", "-to", "3.131935"},
       {"-frames:v", "4"}},
      {"matroska",
       mkv,
       3.0,
       5.0,
       CopyPictures{60, 5.04},
       {"-ss", "3.130935", "-to", "5.041000"},
       {"-frames:v", "60"}},
      // The rest ends at the end where the picture ends before it.
      {"mp4",
       mp4,
       2.0,
       4.0,
       CopyPictures{50, 3.96},
       {"-ss", "2.000000", "-to", "4.000000"},
       {"-frames:v", "50"}},
      {"avi near its start", avi, 0.5, 2.0, std::nullopt, {"-to", "2.000000"}, {}},
  };
  for (const Plan& c : plans) {
    SCOPED_TRACE(c.name);
    const auto got = planCopyRead(c.reading, c.start, c.end, c.pictures);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->input, c.input);
    EXPECT_EQ(got->output, c.output);
  }
  SourceReading ts = mkv;
  ts.format = "mpegts";
  EXPECT_FALSE(planCopyRead(ts, 2.0, 4.0));
}

// A plan that needs a key frame its lookup does not know names it, and reads that source from its
// start meanwhile; a container with an index asks nothing.
TEST(SourceRead, UnknownKeyFramesAreAskedFor) {
  const timeline::Timeline t = testing::doc(R"([{"id": "v1", "kind": "video", "clips": [
      {"id": "a", "kind": "video", "media_ref": "/m/rec.ts", "timeline_in": 0, "timeline_out": 30, "source_in": 600, "source_out": 630},
      {"id": "b", "kind": "video", "media_ref": "/m/cam.mp4", "timeline_in": 30, "timeline_out": 60, "source_in": 600, "source_out": 630}]}])",
                                            320, 180, 30);
  ExportOptions options;
  options.sourceReading = [](const std::string& path) -> std::optional<SourceReading> {
    SourceReading r;
    r.format = path.ends_with(".ts") ? "mpegts" : "mov,mp4,m4a,3gp,3g2,mj2";
    return r;
  };
  RenderPlan asked = buildRenderCommand(t, "/out.mp4", options);
  ASSERT_EQ(asked.keyFrameQuestions.size(), 1u);
  EXPECT_EQ(asked.keyFrameQuestions[0].path, "/m/rec.ts");
  EXPECT_NEAR(asked.keyFrameQuestions[0].sourceSec, 19.8, 1e-9);
  // A video input's arguments after its decoder's threads.
  auto input = [](const RenderPlan& p, const std::string& file) {
    const auto at = std::find(p.args.begin(), p.args.end(), "file:" + file);
    auto from = at;
    while (*from != "-threads") --from;
    return std::vector<std::string>(from + 2, at + 1);
  };
  EXPECT_EQ(input(asked, "/m/rec.ts"),
            (std::vector<std::string>{"-to", "21.033333", "-i", "file:/m/rec.ts"}));

  options.keyFrames = [](const std::string&, double) -> std::optional<double> { return 15.0; };
  RenderPlan known = buildRenderCommand(t, "/out.mp4", options);
  EXPECT_TRUE(known.keyFrameQuestions.empty());
  EXPECT_EQ(
      input(known, "/m/rec.ts"),
      (std::vector<std::string>{"-ss", "14.500000", "-to", "21.033333", "-i", "file:/m/rec.ts"}));
}

}  // namespace
}  // namespace rk::render
