// Trims, ripple trims, rolls, slips, slides and clip properties.
#include <gtest/gtest.h>

#include "timeline/trimming.h"
#include "timeline_fixture.h"

namespace rk::timeline {
namespace {

using test::S;

// Checks the edits that move clip edges: plain and ripple trims, rolls, slips, slides and property
// changes. On v1, a and b meet at frame 200, then a gap runs from 300 to a still at 400; v2 holds
// a still at 300 that shows whether other tracks follow. Tests parse a fresh document before an
// edit that needs the original positions, since the operations change the timeline in place. The
// map passed to many calls gives the media length per clip id, and an empty map means that no
// length is known.
const char* kRow = R"([
  {"id":"v1","kind":"video","z":0,"clips":[
    {"id":"a","kind":"video","media_ref":"m","source_in":0,"source_out":100,"timeline_in":100,"timeline_out":200},
    {"id":"b","kind":"video","media_ref":"m","source_in":100,"source_out":200,"timeline_in":200,"timeline_out":300},
    {"id":"img","kind":"image","media_ref":"p.png","timeline_in":400,"timeline_out":450}]},
  {"id":"v2","kind":"video","z":1,"clips":[{"id":"s","kind":"image","media_ref":"p.png","timeline_in":300,"timeline_out":310}]}])";

TEST(Trimming, TailTrimPastTheMediaIsShortened) {
  Timeline t = test::doc(kRow);
  // The edit holds the clip id, source in, source out, timeline in and timeline out, with {} for
  // what stays. An end at 250 asks for 150 frames, but the media has 120, so the clip ends at 100
  // + 120 = 220.
  TrimResult r = trimClips(t, {{"a", {}, {}, {}, JsonValue(250)}}, {{"a", 120.0}});
  EXPECT_EQ(test::span(t, "a"), S(100, 220));
  EXPECT_EQ(r.notes, std::vector<std::string>{
                         "only 120 source frames remain after source_in=0; shortened the clip to "
                         "120 frames."});
  // A still has no source window, so it can grow freely, and the trim must not give it one.
  trimClips(t, {{"img", {}, {}, {}, JsonValue(500)}}, {});
  EXPECT_EQ(test::span(t, "img"), S(400, 500));
  EXPECT_FALSE(test::clipOf(t, "img").source_in);
}

TEST(Trimming, RefusalsTable) {
  struct Case {
    const char* name;
    // Takes the timeline as an argument, so that each row runs on its own fresh document.
    std::function<void(Timeline&)> op;
    const char* message;
  } cases[] = {
      {"source order",
       [](Timeline& t) {
         // Both edges are given here and contradict each other.
         trimClips(t, {{"a", JsonValue(50), JsonValue(40), {}, {}}}, {});
       },
       "source_out must be after source_in (got in=50, out=40 frames)"},
      {"timeline order",
       [](Timeline& t) {
         // Only the start is given; it is compared with the stored end, 200.
         trimClips(t, {{"a", {}, {}, JsonValue(300), {}}}, {});
       },
       "timeline_out must be after timeline_in (got in=300, out=200 frames)"},
      {"playhead outside", [](Timeline& t) { trimToPlayhead(t, "a", Edge::Head, 250, {}); },
       "the playhead (250f) is not inside the clip (100..200f) — nothing to trim to"},
      {"ripple no-op", [](Timeline& t) { rippleTrim(t, "a", Edge::Tail, 200, {}); },
       "the edge is already there"},
      {"ripple consumes", [](Timeline& t) { rippleTrim(t, "a", Edge::Tail, 90, {}); },
       "a ripple trim cannot consume the whole clip"},
      {"roll without a neighbour", [](Timeline& t) { rollEdit(t, "b", 250, {}); },
       "a roll needs a clip on BOTH sides of the cut"},
      {"roll consumes", [](Timeline& t) { rollEdit(t, "a", 300, {}); },
       "the roll would consume one of the two clips"},
      {"slip a still", [](Timeline& t) { slipClip(t, "img", 5, {}); },
       "this clip has no source window to slip (a still plays no content)"},
      {"slip too little", [](Timeline& t) { slipClip(t, "a", 0.4, {}); }, "nothing to slip"},
      {"slip when the window shows all of the footage",
       [](Timeline& t) {
         // The window 0..100 already covers all 100 frames of the media, so the slip has no room
         // in either direction.
         slipClip(t, "a", 100, {{"a", 100.0}});
       },
       "nothing to slip: the window is already at the edge of its footage"},
      {"slide nothing", [](Timeline& t) { slideClip(t, "a", 0, {}); }, "nothing to slide"},
      {"slide alone", [](Timeline& t) { slideClip(t, "img", 5, {}); },
       "a slide needs a neighbour to absorb the move"},
      {"slide over the right", [](Timeline& t) { slideClip(t, "a", 100, {}); },
       "the slide would consume the right neighbour"},
      {"edge with no length", [](Timeline& t) { trimToPlayhead(t, "a", Edge::Head, 100, {}); },
       "the playhead (100f) is not inside the clip (100..200f) — nothing to trim to"},
  };
  // Some rows depend on the layout: b has a gap after it, so it has no cut to roll; the still has
  // gaps on both sides, so nothing can absorb its slide; sliding a by 100 would leave b with no
  // frames. A slip of 0.4 rounds to 0, and a playhead exactly on the clip's start does not count
  // as inside.
  for (const auto& c : cases) {
    Timeline t = test::doc(kRow);
    EXPECT_EQ(test::refusal([&] { c.op(t); }), c.message) << c.name;
  }
  Timeline t = test::doc(kRow);
  t.tracks[0].locked = true;
  EXPECT_EQ(test::refusal([&] { slipClip(t, "a", 5, {}); }),
            "track 'v1' is locked — unlock it to edit its clips");
}

TEST(Trimming, RippleTrims) {
  Timeline t = test::doc(kRow);
  // Moving b's end from 300 to 250 takes out 50 frames, and everything later moves left by 50,
  // across the gap and on v2 as well.
  RippleTrimResult r = rippleTrim(t, "b", Edge::Tail, 250, {});
  EXPECT_EQ(r.rippled, -50);
  EXPECT_EQ(test::span(t, "b"), S(200, 250));
  EXPECT_EQ(test::span(t, "img"), S(350, 400));
  EXPECT_EQ(test::span(t, "s"), S(250, 260));  // sync-locked neighbour follows

  t = test::doc(kRow);
  // Pulling the head back to 180 reveals 20 earlier source frames. The clip still starts at 200,
  // so it does not run into a; it grows to the right instead, and the still moves by the same 20.
  r = rippleTrim(t, "b", Edge::Head, 180, {});
  EXPECT_EQ(r.rippled, 20);
  EXPECT_EQ(test::span(t, "b"), S(200, 320));
  EXPECT_EQ(*test::clipOf(t, "b").source_in, 80);
  EXPECT_EQ(test::span(t, "img"), S(420, 470));

  t = test::doc(kRow);
  // The opposite direction: 30 frames go from the head, source_in moves to 130, and the clip stays
  // at 200 while its end and the still move left by 30.
  rippleTrim(t, "b", Edge::Head, 230, {});
  EXPECT_EQ(test::span(t, "b"), S(200, 270));
  EXPECT_EQ(*test::clipOf(t, "b").source_in, 130);
  EXPECT_EQ(test::span(t, "img"), S(370, 420));
}

TEST(Trimming, RollSlipSlide) {
  Timeline t = test::doc(kRow);
  // The cut moves from 200 to 180 while the outer edges stay at 100 and 300. What a loses b gains,
  // so b's source_in goes back by 20.
  RollResult roll = rollEdit(t, "a", 180, {});
  EXPECT_EQ(roll.cut_moved_to, 180);
  EXPECT_EQ(test::span(t, "a"), S(100, 180));
  EXPECT_EQ(test::span(t, "b"), S(180, 300));
  EXPECT_EQ(*test::clipOf(t, "b").source_in, 80);

  t = test::doc(kRow);
  // A slip changes which part of the media is shown, not where the clip sits. The media length of
  // 400 leaves room for the window 130..230.
  EXPECT_EQ(slipClip(t, "b", 30, {{"b", 400.0}}).slipped, 30);
  EXPECT_EQ(*test::clipOf(t, "b").source_in, 130);
  EXPECT_EQ(test::span(t, "b"), S(200, 300));

  t = test::doc(kRow);
  // One touching neighbour is enough: a gives up 10 frames, and the gap after b simply grows.
  slideClip(t, "b", -10, {});
  EXPECT_EQ(test::span(t, "a"), S(100, 190));
  EXPECT_EQ(test::span(t, "b"), S(190, 290));
  EXPECT_EQ(*test::clipOf(t, "b").source_in, 100);  // a slide keeps the clip's window
}

// Picture and sound from the same media in one link group, both 90 frames long, so a change to v
// should show up on a.
const char* kLinked = R"([
  {"id":"v1","kind":"video","z":0,"clips":[{"id":"v","kind":"video","media_ref":"m.mp4","source_in":0,"source_out":90,"timeline_in":0,"timeline_out":90,"link_group":"g"}]},
  {"id":"a1","kind":"audio","z":0,"clips":[{"id":"a","kind":"audio","media_ref":"m.mp4","source_in":0,"source_out":90,"timeline_in":0,"timeline_out":90,"link_group":"g"}]}])";

TEST(Trimming, ClipPropertiesReachLinkedAudio) {
  Timeline t = test::doc(kLinked);
  ClipPropertyPlan speed;
  speed.props = {{"speed", JsonValue(2)}};
  // With the speed changed and no length given, the content is kept and the length follows from
  // it: 90 source frames at 2x take 45.
  speed.speedChanged = true;
  setClipProperties(t, {"v"}, speed, {});
  EXPECT_EQ(test::span(t, "v"), S(0, 45));
  EXPECT_EQ(test::span(t, "a"), S(0, 45));
  EXPECT_EQ(*test::clipOf(t, "a").speed, 2);

  t = test::doc(kLinked);
  ClipPropertyPlan both = speed;
  both.durationRaw = 90;
  both.window.duration = 90;
  // With an explicit length the clip stays at 90 frames and the source window grows instead, to 90
  // * 2 = 180. The map is empty, so no media end limits it.
  both.explicitLen = true;
  setClipProperties(t, {"v"}, both, {});
  EXPECT_EQ(test::span(t, "v"), S(0, 90));
  EXPECT_EQ(*test::clipOf(t, "v").source_out, 180);

  t = test::doc(kLinked);
  ClipPropertyPlan volume;
  volume.props = {{"volume", JsonValue(0.5)}, {"fade", JsonValue::parse(R"({"in":5})")}};
  setClipProperties(t, {"v"}, volume, {});
  // Read from the audio clip although only v was named: volume and fade pass over the link.
  EXPECT_EQ(test::clipOf(t, "a").volume->constant(), 0.5);
  EXPECT_EQ(*test::clipOf(t, "a").fade->in, 5);
}

TEST(Trimming, ClipPropertiesGuardIdentityPathsAndLength) {
  Timeline t = test::doc(kLinked);
  // Fills in the property alone, without the window or length fields, so the checks have to work
  // from the property itself.
  auto plan = [](std::string key, JsonValue v) {
    ClipPropertyPlan p;
    p.props = {{key, v}};
    return p;
  };
  EXPECT_EQ(test::refusal([&] { setClipProperties(t, {"v"}, plan("id", "x"), {}); }),
            "a clip's id can't be changed");
  // Absolute paths, a drive letter and paths that climb above their starting folder are refused;
  // "a/../../b.mp4" enters one folder but leaves two. Any message will do, so the test only asks
  // that there is one.
  for (const char* ref : {"/etc/passwd", "../x.mp4", "a/../../b.mp4", "C:\\x.mp4"})
    EXPECT_NE(test::refusal([&] { setClipProperties(t, {"v"}, plan("media_ref", ref), {}); }), "")
        << ref;
  EXPECT_EQ(test::refusal([&] { setClipProperties(t, {"v"}, plan("media_ref", "sub/b.mp4"), {}); }),
            "");
  // An end passed as a property goes through the window rule like any other length.
  t = test::doc(kLinked);
  // The end at 300 asks for 300 frames, but the media has 120, so v stops there with one note and
  // the linked audio takes the same length.
  PropertiesResult r = setClipProperties(t, {"v"}, plan("timeline_out", 300), {{"v", 120.0}});
  EXPECT_EQ(test::span(t, "v"), S(0, 120));
  EXPECT_EQ(*test::clipOf(t, "v").source_out, 120);
  EXPECT_EQ(test::span(t, "a"), S(0, 120));
  EXPECT_EQ(r.notes.size(), 1u);
}

TEST(Trimming, ScaleIsBoundedOnlyWhenAPatchSetsIt) {
  Timeline t = test::doc(R"([{"id":"v1","kind":"video","z":0,"clips":[
    {"id":"v","kind":"video","media_ref":"m.mp4","source_in":0,"source_out":90,"timeline_in":0,"timeline_out":90,"fit":"cover"}]}])");
  // Cover fit already enlarges 480 rows to the canvas height of 1920, which is 4x. The requested
  // 3.45 is below the 6x limit on its own and goes over it only when the fit is counted too.
  MediaSizes sizes{{"v", Dims{854, 480}}};
  ClipPropertyPlan p;
  p.props = {{"transform", JsonValue::parse(R"({"scale":3.45})")}};
  PropertiesResult r = setClipProperties(t, {"v"}, p, {}, sizes);
  ASSERT_EQ(r.notes.size(), 1u);
  // rfind with position 0 tests whether the note starts with this text.
  EXPECT_EQ(r.notes[0].rfind("clip v: zoom reduced — ", 0), 0u) << r.notes[0];
  EXPECT_NE(r.notes[0].find("(max 6x, applied 6.0x)"), std::string::npos) << r.notes[0];
  double scaled = test::clipOf(t, "v").transform->scale->constant();
  EXPECT_LT(scaled, 3.45);
  ClipPropertyPlan opacity;
  opacity.props = {{"opacity", JsonValue(0.5)}};
  EXPECT_TRUE(setClipProperties(t, {"v"}, opacity, {}, sizes).notes.empty());
  // Compared exactly: a patch without a transform must leave the stored scale alone and not bound
  // it again.
  EXPECT_EQ(test::clipOf(t, "v").transform->scale->constant(), scaled);
}

}  // namespace
}  // namespace rk::timeline
