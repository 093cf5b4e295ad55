// Frame arithmetic, time codes, identifiers and classification.
#include <gtest/gtest.h>

#include <regex>

#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/helpers.h"
#include "timeline_fixture.h"

namespace rk::timeline {
namespace {

// Plain numbers and digit strings already count frames, so the rate matters only for time codes:
// at 30 fps "00:01.5" is 1.5 x 30 = 45 and "1:00:00" is 3600 x 30 = 108000. Halves round upwards,
// which takes 12.5 to 13 but -2.5 to -2.
TEST(Frames, ToFramesAcceptsNumbersDigitsAndTimeCodes) {
  struct Case {
    JsonValue value;
    Frame frames;
  } cases[] = {{12.4, 12},  {12.5, 13},      {-2.5, -2},         {"90", 90},
               {" +7 ", 7}, {"00:01.5", 45}, {"1:00:00", 108000}};
  for (const auto& c : cases) EXPECT_EQ(toFrames(c.value, 30), c.frames) << c.value.dump();
}

TEST(Frames, ToFramesRefusals) {
  // Added where a number or string could have been meant as seconds. The boolean, object and
  // malformed time code rows have messages without it.
  const std::string secondsHint =
      ". Times are PROJECT FRAMES at the canvas fps, not seconds — pass a whole number of frames "
      "(seconds x fps).";
  struct Case {
    JsonValue value;
    std::string message;
  } cases[] = {
      {true, "time value must be an integer frame count, got bool true"},
      {"1.5", "time must be an integer frame count, got \"1.5\"" + secondsHint},
      {"1:2:3:4", "bad time code: 1:2:3:4"},
      {JsonValue::object(), "time value must be an integer frame count, got object"},
      // Too large to be a frame count: refused, never wrapped.
      {"99999999999999999999",
       "time must be an integer frame count, got \"99999999999999999999\"" + secondsHint},
      {1e300, "time must be an integer frame count, got 1e+300" + secondsHint},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test::refusal([&] { toFrames(c.value, 30); }), c.message) << c.value.dump();
}

// The result is in seconds, not frames: 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5. A fraction needs a
// digit before its point.
TEST(Frames, ParseTimestamp) {
  EXPECT_EQ(parseTimestamp("+3"), 3);
  EXPECT_EQ(parseTimestamp("1:02:03.5"), 3723.5);
  EXPECT_EQ(parseTimestamp(2.25), 2.25);
  EXPECT_EQ(test::refusal([] { parseTimestamp(".5"); }), "bad time code: .5");
}

TEST(Frames, CanvasFpsFallsBackTo30) {
  Timeline t = emptyTimeline();
  EXPECT_EQ(canvasFps(t), 30);
  t.canvas->fps = 25;
  EXPECT_EQ(canvasFps(t), 25);
  // Zero counts as no rate at all, like the missing value below, so both give 30.
  t.canvas->fps = 0;
  EXPECT_EQ(canvasFps(t), 30);
  t.canvas->fps.reset();
  EXPECT_EQ(canvasFps(t), 30);
}

TEST(Frames, NewIdForm) {
  // regex_match covers the whole string, so extra characters after the eight hex digits would
  // fail.
  EXPECT_TRUE(std::regex_match(newId("clip"), std::regex("clip_[0-9a-f]{8}")));
}

TEST(Frames, RoundingAndPrinting) {
  // This is the largest double below 0.5. Adding 0.5 to it rounds to exactly 1.0, so a plain
  // floor(x + 0.5) would return 1.
  EXPECT_EQ(roundHalfUp(0.49999999999999994), 0);
  EXPECT_EQ(formatNumber(1.5), "1.5");
  EXPECT_EQ(formatNumber(2), "2");
  // Printing keeps enough digits to read back the same double, so the sum does not appear as 0.3.
  EXPECT_EQ(formatNumber(0.1 + 0.2), "0.30000000000000004");
}

TEST(Helpers, Classification) {
  // Extensions match in either case, and a reference without one falls back to video.
  EXPECT_EQ(detectKind("CLIP.MOV"), "video");
  EXPECT_EQ(detectKind("song.OGA"), "audio");
  EXPECT_EQ(detectKind("media_0123456789ab"), "video");
  EXPECT_EQ(detectKind("a.lottie"), "lottie");
  EXPECT_EQ(detectKind("subs.vtt"), "subtitle");
  EXPECT_EQ(test::refusal([] { placeableKind("subs.srt"); }),
            "'subs.srt' is a subtitle file and can't be placed as a clip — use add_captions with "
            "subtitle_media_ref to place its cues as captions");
  // A known kind on the clip wins over the extension, so image stands despite x.mp4. An unknown
  // kind is ignored and the extension decides.
  Clip c;
  c.kind = "image";
  c.media_ref = "x.mp4";
  EXPECT_EQ(clipKind(c), "image");
  c.kind = "weird";
  c.media_ref = "x.wav";
  EXPECT_EQ(clipKind(c), "audio");

  // The third track has no z and does not disturb the result; with a highest z of 2.7 the next is
  // 3. When no track has a z, numbering starts at 0.
  std::vector<Track> tracks(3);
  tracks[0].z = 0;
  tracks[1].z = 2.7;
  EXPECT_EQ(nextZ(tracks), 3);
  EXPECT_EQ(nextZ(std::vector<Track>(2)), 0);
}

TEST(Helpers, LinkLookups) {
  Timeline t = test::doc(R"([
    {"id":"v1","kind":"video","z":0,"clips":[{"id":"v","media_ref":"m","timeline_in":0,"timeline_out":10,"link_group":"g"},
                                         {"id":"solo","media_ref":"m","timeline_in":10,"timeline_out":20}]},
    {"id":"a1","kind":"audio","z":0,"clips":[{"id":"a","kind":"audio","media_ref":"m","timeline_in":0,"timeline_out":10,"link_group":"g"}]}])");
  // A clip without a group yields just itself. For a grouped clip the ids include the clip asked
  // about and follow track order, so asking for a still lists v first.
  EXPECT_EQ(linkGroupIds(t, "solo"), std::vector<std::string>{"solo"});
  EXPECT_EQ(linkGroupIds(t, "a"), (std::vector<std::string>{"v", "a"}));
  // Unlike the id list, the partners leave out the clip itself.
  EXPECT_EQ(linkPartners(t, test::clipOf(t, "v")).size(), 1u);
}

}  // namespace
}  // namespace rk::timeline
