// Validation sentences word for word, and clamping with its notes.
#include <gtest/gtest.h>

#include "timeline/clamp.h"
#include "timeline/validate.h"
#include "timeline_fixture.h"

namespace rk::timeline {
namespace {

// Checks the exact error sentences that validation returns for a timeline document, and how
// clamping pulls values back into range. Most validation cases enter as JSON text, so shapes the
// typed model may not hold, such as a number in place of a track, still reach the validator; one
// test then holds the typed route to the same answer. Clamping changes the clip or timeline it is
// given and returns notes on what it changed, so those tests look at both the notes and the
// values.
std::vector<std::string> check(const std::string& document) {
  return validateTimelineValue(JsonValue::parse(document));
}

// Wraps a clip list in one video track called v1, which is why the expected sentences begin with
// "v1.clips[i]". The frame rate is a parameter because the overlap rule gives different answers at
// different rates.
std::string onTrack(const std::string& clips, int fps = 30) {
  return R"({"units":"frames","canvas":{"width":1080,"height":1920,"fps":)" + std::to_string(fps) +
         R"(},"tracks":[{"id":"v1","kind":"video","z":0,"clips":)" + clips + "}]}";
}

// Whole lists are compared, so a missing, extra, reordered or reworded sentence fails the row. One
// document can give several: the "track structure" row expects five sentences from three of its
// four tracks. It expects none about the malformed clip in the third track, so broken track
// structure keeps clip errors out of the answer.
TEST(Validate, MessagesTable) {
  using V = std::vector<std::string>;
  // The length rule is source length divided by speed against timeline length. 60 source frames at
  // speed 2 fill 30 frames and pass; the same 60 with no speed in 30 frames fail, and at speed 2
  // in 60 frames they fail with a sentence that shows the division. Looping audio is exempt: 30
  // source frames may cover 300.
  struct Case {
    const char* name;
    // The overlap allowance behaves like a length of time, not a number of frames. One frame at 30
    // fps, about 33 ms, passes; two frames, about 67 ms, fail, and so does a single frame at 10
    // fps, which is 100 ms. A transition permits more: with a duration of 5, a clip may start at
    // 25 under one that ends at 30.
    std::string document;
    // An empty list means the document must be valid. Clip ids must be unique across the whole
    // timeline, not just within a track, and the later clip gets the error. A time code is
    // accepted in place of a frame number, so "00:01" passes where "abc" is refused.
    V errors;
  } cases[] =
      {
          {"empty timeline is valid",
           R"({"units":"frames","canvas":{"width":1,"height":1,"fps":30},"tracks":[]})",
           {}},
          {"not an object", "[]", {"timeline must be an object"}},
          {"no canvas", R"({"tracks":[]})", {"timeline.canvas missing or not an object"}},
          {"width first",
           R"({"canvas":{"width":0,"height":1920,"fps":30},"tracks":[]})",
           {"timeline.canvas.width must be a positive number"}},
          {"tracks not a list",
           R"({"canvas":{"width":1,"height":1,"fps":30},"tracks":{}})",
           {"timeline.tracks must be a list"}},
          {"track structure",
           R"({"canvas":{"width":1,"height":1,"fps":30},"tracks":[3,{"id":"v1","kind":"video","z":0},{"id":"v1","kind":"video","z":0,"clips":[{"bad":1}]},{"kind":"x","z":"1"}]})",
           {"tracks[0] is not an object", "duplicate track id 'v1'",
            "tracks[3].id must be a non-empty string",
            "tracks[3] (id='?'): kind must be video/audio/text (got \"x\")",
            "tracks[3] (id='?'): z must be a number"}},
          {"clip shapes",
           R"({"units":"frames","canvas":{"width":1,"height":1,"fps":30},"tracks":[{"id":"v1","kind":"video","z":0,"clips":[1,{"id":"c","media_ref":"m","timeline_in":0,"timeline_out":30}]},{"id":"v2","kind":"video","z":0,"clips":5}]})",
           {"v1.clips[0]: must be an object", "v2: clips must be a list"}},
          {"speed 2 window is valid",
           onTrack(
               R"([{"id":"c","media_ref":"m","source_in":0,"source_out":60,"timeline_in":0,"timeline_out":30,"speed":2}])"),
           {}},
          {"renderer does not stretch",
           onTrack(
               R"([{"id":"c","media_ref":"m","source_in":0,"source_out":60,"timeline_in":0,"timeline_out":30}])"),
           {"v1.clips[0]: source duration (60 frames) != timeline duration (30 frames); renderer "
            "does not stretch."}},
          {"speed mismatch",
           onTrack(
               R"([{"id":"c","media_ref":"m","source_in":0,"source_out":60,"timeline_in":0,"timeline_out":60,"speed":2}])"),
           {"v1.clips[0]: (source_out-source_in)/speed = 60/2 = 30 frames != timeline duration (60 "
            "frames)."}},
          {"looping audio is not compared",
           R"({"units":"frames","canvas":{"width":1,"height":1,"fps":30},"tracks":[{"id":"a1","kind":"audio","z":0,"clips":[{"id":"c","kind":"audio","media_ref":"m","source_in":0,"source_out":30,"timeline_in":0,"timeline_out":300,"loop":true}]}]})",
           {}},
          {"media clip fields",
           onTrack(
               R"([{"id":"c"},{"id":"d","media_ref":"m","timeline_in":"abc","timeline_out":3},{"id":"e","media_ref":"m","timeline_in":-3,"timeline_out":-6}])"),
           {"v1.clips[0]: missing field 'media_ref'", "v1.clips[0]: missing field 'timeline_in'",
            "v1.clips[0]: missing field 'timeline_out'",
            "v1.clips[1]: timeline_in/timeline_out must be a number or MM:SS.sss string",
            "v1.clips[2]: timeline_in=-3 must be >= 0",
            "v1.clips[2]: timeline_out=-6 must be > timeline_in=-3"}},
          {"time codes parse",
           onTrack(R"([{"id":"c","media_ref":"m","timeline_in":"00:01","timeline_out":60}])"),
           {}},
          {"source checks",
           onTrack(
               R"([{"id":"c","media_ref":"m","source_in":-3,"source_out":27,"timeline_in":0,"timeline_out":30},{"id":"d","media_ref":"m","source_in":0,"source_out":30,"timeline_in":30,"timeline_out":60,"speed":"x"},{"id":"e","media_ref":"m","source_in":0,"source_out":30,"timeline_in":60,"timeline_out":90,"speed":-1},{"id":"f","media_ref":"m","source_in":0,"timeline_in":90,"timeline_out":100}])"),
           {"v1.clips[0]: source_in=-3 must be >= 0",
            "v1.clips[1]: speed must be a number (got \"x\")", "v1.clips[2]: speed=-1 must be > 0",
            "v1.clips[3]: source_in/source_out must be a number or MM:SS.sss string"}},
          {"one-frame overlap passes at 30 fps",
           onTrack(
               R"([{"id":"c","kind":"image","media_ref":"m","timeline_in":0,"timeline_out":31},{"id":"d","kind":"image","media_ref":"m","timeline_in":30,"timeline_out":60}])"),
           {}},
          {"two-frame overlap fails",
           onTrack(
               R"([{"id":"c","kind":"image","media_ref":"m","timeline_in":0,"timeline_out":32},{"id":"d","kind":"image","media_ref":"m","timeline_in":30,"timeline_out":60}])"),
           {"v1.clips[1]: timeline_in=30 overlaps previous clip (prev timeline_out=32)."}},
          {"one-frame overlap fails at 10 fps",
           onTrack(
               R"([{"id":"c","kind":"image","media_ref":"m","timeline_in":0,"timeline_out":31},{"id":"d","kind":"image","media_ref":"m","timeline_in":30,"timeline_out":60}])",
               10),
           {"v1.clips[1]: timeline_in=30 overlaps previous clip (prev timeline_out=31)."}},
          {"transition longer than its predecessor",
           onTrack(
               R"([{"id":"c","kind":"image","media_ref":"m","timeline_in":0,"timeline_out":8},{"id":"d","kind":"image","media_ref":"m","timeline_in":8,"timeline_out":60,"transition_in":{"kind":"fade","duration":10}}])"),
           {"v1.clips[1]: transition_in.duration=10 exceeds a clip's length (crossfade can't be "
            "longer than either clip)."}},
          {"a transition allows overlap",
           onTrack(
               R"([{"id":"c","kind":"image","media_ref":"m","timeline_in":0,"timeline_out":30},{"id":"d","kind":"image","media_ref":"m","timeline_in":25,"timeline_out":60,"transition_in":{"kind":"fade","duration":5}}])"),
           {}},
          {"first clip with a transition",
           onTrack(
               R"([{"id":"c","kind":"image","media_ref":"m","timeline_in":0,"timeline_out":30,"transition_in":{"kind":"fade","duration":5}}])"),
           {"v1.clips[0]: transition_in needs a preceding clip on the same track."}},
          {"audio and text clips",
           R"({"units":"frames","canvas":{"width":1,"height":1,"fps":30},"tracks":[{"id":"t1","kind":"text","z":0,"clips":[{"id":"a","kind":"audio","timeline_in":0,"timeline_out":10},{"id":"b","kind":"text","timeline_in":"x","timeline_out":10},{"id":"c","kind":"text","timeline_in":20,"timeline_out":20}]}]})",
           {"t1.clips[0]: audio clip missing 'media_ref'",
            "t1.clips[1]: text clip needs numeric timeline_in/timeline_out",
            "t1.clips[2]: timeline_out must be > timeline_in"}},
          {"duplicate clip ids", R"({"units":"frames","canvas":{"width":1,"height":1,"fps":30},"tracks":[{"id":"v1","kind":"video","z":0,"clips":[{"id":"c","kind":"image","media_ref":"m","timeline_in":0,"timeline_out":30}]},{"id":"v2","kind":"video","z":0,"clips":[{"id":"c","kind":"image","media_ref":"m","timeline_in":0,"timeline_out":30}]}]})", {"v2.clips[0]: duplicate clip id 'c'"}},
      };
  // The check is non-fatal, so one failing row does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(check(c.document), c.errors) << c.name;
}

TEST(Validate, TypedAndStoredFormsAgree) {
  Timeline t = test::doc(
      R"([{"id":"v1","kind":"video","z":0,"clips":[{"id":"c","media_ref":"m","source_in":0,"source_out":60,"timeline_in":0,"timeline_out":30}]}])");
  // The typed timeline is checked directly, then written out as JSON and checked as a stored
  // value.
  EXPECT_EQ(validateTimeline(t), validateTimelineValue(JsonValue(timelineToJson(t))));
  // Two empty lists would agree as well, so the document carries one known error: 60 source frames
  // in a 30-frame slot with no speed.
  EXPECT_EQ(validateTimeline(t).size(), 1u);
}

TEST(Clamp, BoundsAndNotes) {
  Clip c = clipFromJson(Json::parse(
      R"({"opacity":1.5,"volume":-1,"glow":{"amount":120,"opacity":2},"crop":{"left":0.6,"right":0.5,"top":-0.2},
          "duck":{"ratio":0.5,"threshold":0},"fade":{"in":40,"out":2.5}})"));
  // The 30 is the clip's length in frames, which caps the fades.
  std::vector<std::string> notes = clampClipValues(c, 30);
  // Each limit that is hit leaves a note with the old and new value, and a value already in range
  // leaves none. Top is raised to 0 on its own, while left and right are judged by their sum.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "opacity 1.5->1", "volume -1->0", "glow.amount 120->100",
                       "glow.opacity 2->1", "crop.top -0.2->0", "crop.left+right scaled to <1",
                       "duck.ratio 0.5->1", "duck.threshold 0->0.001", "fade.in 40->30"}));
  // Left and right add up to 1.1, so both are scaled by the same factor until the sum is about
  // 0.98. That gives 0.6 * 0.98 / 1.1 = 0.5345 and 0.5 * 0.98 / 1.1 = 0.4455, which keeps their
  // proportion.
  EXPECT_NEAR(*c.crop->left, 0.5345, 1e-4);
  EXPECT_NEAR(*c.crop->right, 0.4455, 1e-4);
  // The fades are capped separately: 30 in and 2.5 out together exceed the 30 frames, yet the fade
  // out stays. Its fraction is not rounded away either.
  EXPECT_EQ(*c.fade->out, 2.5);

  Clip keyed = clipFromJson(Json::parse(R"({"opacity":[{"t":0,"v":3}],"glow":250})"));
  // Glow may be a plain number instead of an object. The same ceiling of 100 applies, but the note
  // then says "glow" and not "glow.amount".
  EXPECT_EQ(clampClipValues(keyed, std::nullopt), std::vector<std::string>{"glow 250->100"});
  EXPECT_EQ(keyed.opacity->keys()[0].v, 3);  // keyframe lists are not clamped

  Timeline t = test::doc(
      R"([{"id":"v1","kind":"video","z":0,"clips":[{"id":"c","kind":"image","media_ref":"m","timeline_in":0,"timeline_out":10,"fade":{"out":12}}]}])");
  // Here the length comes from the clip itself, 10 - 0 = 10 frames, and the note gains the track
  // id and clip index in the form validation uses.
  EXPECT_EQ(clampTimelineValues(t), std::vector<std::string>{"v1.clips[0]: fade.out 12->10"});
  EXPECT_EQ(clampFadeFrames(7.5, 5), 5);
  // A negative length gives a fade of 0, never a negative one.
  EXPECT_EQ(clampFadeFrames(2.5, -1), 0);
}

}  // namespace
}  // namespace rk::timeline
