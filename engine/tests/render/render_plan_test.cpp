/*
 * Writes small timelines as JSON in frames, resolves each with resolveRenderPlan and checks the
 * resulting plan in seconds. The tests cover which clips are admitted and in what order, how long
 * an outgoing picture is held for the next clip's transition, and how transitions, media settings
 * and timing are normalised; the last one checks the plan's JSON form. All use the fixture's
 * default canvas at 30 fps, so 30 frames make one second in the expected values.
 */
#include "render/render_plan.h"

#include <gtest/gtest.h>

#include "render_fixture.h"

namespace rk::render {
namespace {

using testing::doc;

// Returns the first clip carrying the id, or null when the plan left it out. The pointer goes into
// the plan's own clip list, so the plan must outlive it and stay unchanged while it is used.
const PlanClip* find(const SecondsRenderPlan& plan, const std::string& id) {
  for (const PlanClip& c : plan.clips)
    if (c.srcClipId == id) return &c;
  return nullptr;
}

// With no clip to measure the length is zero, yet the canvas still comes through from the
// document.
TEST(RenderPlan, EmptyTimelineHasNoClipsAndNoLength) {
  SecondsRenderPlan plan = resolveRenderPlan(doc("[]"));
  EXPECT_EQ(plan.durationSec, 0);
  EXPECT_TRUE(plan.clips.empty());
  EXPECT_EQ(plan.canvas.w, 1080);
  EXPECT_EQ(plan.canvas.fps, 30);
}

// Which clips reach the plan: disabled, muted, hidden and soloed tracks.
TEST(RenderPlan, AdmissionFollowsTheOutputGate) {
  // The ids are the clips expected in plan order, and the duration is in seconds. The two are
  // checked apart because a clip that is left out can still lengthen the timeline: the disabled
  // one ending at frame 90 gives 3 s, although only the clip ending at frame 30 is in the plan.
  struct Case {
    const char* name;
    const char* tracks;
    std::vector<std::string> ids;
    double duration;
  };
  const Case cases[] = {
      {"disabled clip absent but counted",
       R"([{"id":"v1","kind":"video","clips":[
           {"id":"a","kind":"video","media_ref":"a.mp4","timeline_in":0,"timeline_out":30,"source_in":0,"source_out":30},
           {"id":"b","kind":"video","media_ref":"b.mp4","timeline_in":30,"timeline_out":90,"source_in":0,"source_out":60,"disabled":true}]}])",
       {"a"},
       3},
      {"muted audio track is silent",
       R"([{"id":"a1","kind":"audio","mute":true,"clips":[
           {"id":"m","kind":"audio","media_ref":"m.wav","timeline_in":0,"timeline_out":60}]}])",
       {},
       2},
      {"hidden video track still sounds",
       R"([{"id":"v1","kind":"video","hidden":true,"clips":[
           {"id":"v","kind":"video","media_ref":"v.mp4","timeline_in":0,"timeline_out":30,"source_in":0,"source_out":30},
           {"id":"s","kind":"audio","media_ref":"v.mp4","timeline_in":0,"timeline_out":30}]}])",
       {"s"},
       1},
      {"drawing tracks by z, then sound-only tracks",
       R"([{"id":"a1","kind":"audio","hidden":true,"clips":[{"id":"m","kind":"audio","media_ref":"m.wav","timeline_in":0,"timeline_out":30}]},
           {"id":"t1","kind":"text","z":5,"clips":[{"id":"cap","kind":"text","text":"hi","timeline_in":0,"timeline_out":30}]},
           {"id":"v1","kind":"video","z":0,"clips":[{"id":"v","kind":"video","media_ref":"v.mp4","timeline_in":0,"timeline_out":30,"source_in":0,"source_out":30}]}])",
       {"v", "cap", "m"},
       1},
  };
  for (const Case& c : cases) {
    SecondsRenderPlan plan = resolveRenderPlan(doc(c.tracks));
    std::vector<std::string> ids;
    // Keeps the plan's order, so the comparison below fails on a wrong order as well as on a
    // missing or extra clip. In the last case the tracks are listed as audio, text, video and must
    // come out as video, text, audio.
    for (const PlanClip& pc : plan.clips) ids.push_back(pc.srcClipId);
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_DOUBLE_EQ(plan.durationSec, c.duration) << c.name;
  }
}

// The outgoing hold under the next clip's centred transition.
TEST(RenderPlan, HoldsLookAtTheNextPlayingPicture) {
  // Clip A always spans frames 0 to 120; the rows vary what stands between it and B, and B itself.
  // The text in `between` is spliced in right before B, so when not empty it must end with a
  // comma, and `bTransition` is raw JSON, which is why "null" stands for no transition.
  struct Case {
    const char* name;
    const char* between;  // clips placed between A and B in the list
    int bIn;
    const char* bTransition;
    bool bDisabled;
    double hold;
  };
  // The transition is centred on the cut, so A is held for half of it: 30 frames are 1 s, giving
  // 0.5 s. Starting B at frame 126 leaves a gap of 6 frames, or 0.2 s, and the hold drops to 0.
  const Case cases[] = {
      {"abutting, 1 s crossfade", "", 120, R"({"kind":"crossfade","duration":30})", false, 0.5},
      {"gap of 0.2 s", "", 126, R"({"kind":"crossfade","duration":30})", false, 0},
      {"no transition", "", 120, "null", false, 0},
      {"audio and text between do not break the look-ahead",
       R"({"id":"m","kind":"audio","media_ref":"m.wav","timeline_in":0,"timeline_out":30},
          {"id":"t","kind":"text","text":"x","timeline_in":0,"timeline_out":30},)",
       120, R"({"kind":"crossfade","duration":30})", false, 0.5},
      {"a disabled next clip does not hold", "", 120, R"({"kind":"crossfade","duration":30})", true,
       0},
  };
  for (const Case& c : cases) {
    // B always ends at frame 240, and its source length is set to 240 minus its start, so it plays
    // at normal speed wherever it begins.
    std::string tracks =
        std::string(R"([{"id":"v1","kind":"video","clips":[
          {"id":"A","kind":"video","media_ref":"a.mp4","timeline_in":0,"timeline_out":120,"source_in":0,"source_out":120},)") +
        c.between + R"({"id":"B","kind":"video","media_ref":"b.mp4","timeline_in":)" +
        std::to_string(c.bIn) + R"(,"timeline_out":240,"source_in":0,"source_out":)" +
        std::to_string(240 - c.bIn) + R"(,"transition_in":)" + c.bTransition + R"(,"disabled":)" +
        (c.bDisabled ? "true" : "false") + "}]}]";
    SecondsRenderPlan plan = resolveRenderPlan(doc(tracks));
    const PlanClip* a = find(plan, "A");
    // The assert leaves the test on null, before the pointer is read below.
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_DOUBLE_EQ(a->visibility.holdSec, c.hold) << c.name;
    // The hold is kept apart from the clip's end: frame 120 stays 4 s, whether A is held or not.
    EXPECT_DOUBLE_EQ(a->visibility.outSec, 4) << c.name;
  }
}

// The look-ahead past captions on a picture track of very many of them: each clip once looked at
// every clip after it, and a track this long held a worker, and the program's end, for minutes.
TEST(RenderPlan, HoldsLookPastAVeryLongRunOfCaptions) {
  constexpr int kCaptions = 100'000;
  std::string tracks = R"([{"id":"v1","kind":"video","clips":[
      {"id":"A","kind":"video","media_ref":"a.mp4","timeline_in":0,"timeline_out":120,"source_in":0,"source_out":120},)";
  for (int i = 0; i < kCaptions; ++i) {
    // Each caption covers frames 0 to 30 and sits in the list between A and B, so the search for
    // A's next picture has to get past all of them.
    tracks += R"({"id":"t)" + std::to_string(i) +
              R"(","kind":"text","text":"x","timeline_in":0,"timeline_out":30},)";
  }
  tracks += R"({"id":"B","kind":"video","media_ref":"b.mp4","timeline_in":120,"timeline_out":240,
      "source_in":0,"source_out":120,"transition_in":{"kind":"crossfade","duration":30}}]}])";
  SecondsRenderPlan plan = resolveRenderPlan(doc(tracks));
  // The captions plus A and B.
  ASSERT_EQ(plan.clips.size(), kCaptions + 2u);
  const PlanClip* a = find(plan, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_DOUBLE_EQ(a->visibility.holdSec, 0.5);
  // Next to B in the list but not in time: this caption ends at 1 s and B starts at 4 s, so it
  // gets no hold.
  const PlanClip* lastCaption = find(plan, "t" + std::to_string(kCaptions - 1));
  ASSERT_NE(lastCaption, nullptr);
  EXPECT_DOUBLE_EQ(lastCaption->visibility.holdSec, 0) << "B starts after the caption's end";
}

TEST(RenderPlan, TransitionsResolveToKnownKindsInSeconds) {
  struct Case {
    const char* transition;
    std::optional<std::string> kind;
    double durSec;
  };
  // A known kind is kept and an unknown one becomes a crossfade of the same length, while a zero
  // duration or a missing kind gives no transition at all. Durations turn from frames to seconds:
  // 15 frames become 0.5.
  const Case cases[] = {
      {R"({"kind":"wipe-l","duration":15})", "wipe-l", 0.5},
      {R"({"kind":"spin","duration":30})", "crossfade", 1},
      {R"({"kind":"crossfade","duration":0})", std::nullopt, 0},
      {R"({"duration":30})", std::nullopt, 0},
      {R"({"kind":"custom","duration":30,"expr":"A*P"})", "custom", 1},
  };
  for (const Case& c : cases) {
    SecondsRenderPlan plan = resolveRenderPlan(doc(std::string(R"([{"id":"v1","clips":[
      {"id":"B","kind":"video","media_ref":"b.mp4","timeline_in":30,"timeline_out":90,"source_in":0,"source_out":60,"transition_in":)") +
                                                   c.transition + "}]}]"));
    const auto& t = plan.clips.at(0).transition;
    // Once both sides agree on whether there is a transition, a present `t` means the expected
    // kind is present too and can be dereferenced.
    ASSERT_EQ(t.has_value(), c.kind.has_value()) << c.transition;
    if (t) {
      EXPECT_EQ(t->kind, *c.kind);
      EXPECT_DOUBLE_EQ(t->durSec, c.durSec);
    }
  }
  // Resolved again on its own because the table has no column for the expression, which must reach
  // the plan unchanged.
  SecondsRenderPlan custom = resolveRenderPlan(doc(R"([{"id":"v1","clips":[
      {"id":"B","kind":"video","media_ref":"b.mp4","timeline_in":0,"timeline_out":60,"source_in":0,"source_out":60,
       "transition_in":{"kind":"custom","duration":30,"expr":"A*P"}}]}])"));
  EXPECT_EQ(custom.clips[0].transition->expr, "A*P");
}

TEST(RenderPlan, MediaFieldsAreClampedToClosedChoices) {
  SecondsRenderPlan plan = resolveRenderPlan(doc(R"([{"id":"v1","clips":[
      {"id":"x","kind":"video","media_ref":"a.mp4","timeline_in":0,"timeline_out":30,"source_in":0,"source_out":30,
       "fit":"fill","blend":"darken","crop":{"left":1.2,"right":-0.1,"top":0.25},"flip":{"h":true,"v":"yes"}},
      {"id":"y","kind":"image","media_ref":"a.png","timeline_in":30,"timeline_out":60,"fit":"cover","blend":"add"}]}])"));
  // Values outside the accepted choices fall back: "fill" to contain and "darken" to normal. A
  // crop of 1.2 becomes 0, not the nearest limit, as does -0.1, while 0.25 is kept. Only a real
  // boolean flips, so the string "yes" counts as false.
  const PlanMedia& x = plan.clips[0].media;
  EXPECT_EQ(x.fit, "contain");
  EXPECT_EQ(x.blend, "normal");
  EXPECT_EQ(x.crop.left, 0);
  EXPECT_EQ(x.crop.right, 0);
  EXPECT_EQ(x.crop.top, 0.25);
  EXPECT_TRUE(x.flipH);
  EXPECT_FALSE(x.flipV);
  EXPECT_EQ(plan.clips[1].media.fit, "cover");
  EXPECT_EQ(plan.clips[1].media.blend, "add");
}

// Speed, loops, fades and keyframes stay on the clip, in the seconds view.
TEST(RenderPlan, ClipRefCarriesTimingInSeconds) {
  SecondsRenderPlan plan = resolveRenderPlan(doc(R"([{"id":"v1","clips":[
      {"id":"x","kind":"video","media_ref":"a.mp4","timeline_in":60,"timeline_out":120,"source_in":30,"source_out":150,
       "speed":2,"fade":{"in":15,"out":0},"opacity":[{"t":0,"v":0},{"t":15,"v":1,"ease":"ease-in"}],"rotate":0}]},
      {"id":"a1","kind":"audio","clips":[{"id":"m","kind":"audio","media_ref":"m.wav","timeline_in":0,"timeline_out":90,"loop":true,"source_in":0,"source_out":30}]}])"));
  // Frames 60 to 120 are 2 s on the timeline, and source frames 30 to 150 are 4 s of media, which
  // speed 2 fits into them. The source window keeps its full length, from 1 s to 5 s, with the
  // speed beside it.
  const PlanClip* x = find(plan, "x");
  ASSERT_NE(x, nullptr);
  EXPECT_DOUBLE_EQ(x->visibility.inSec, 2);
  EXPECT_DOUBLE_EQ(x->clipRef["source_in"].get<double>(), 1);
  EXPECT_DOUBLE_EQ(x->clipRef["source_out"].get<double>(), 5);
  EXPECT_EQ(x->clipRef["speed"], 2);
  EXPECT_EQ(x->clipRef["fade"]["in"], 15);  // fades stay in frames
  // Keyframe times are converted, unlike the fade above: frame 15 becomes 0.5 s.
  EXPECT_DOUBLE_EQ(x->media.opacity[1]["t"].get<double>(), 0.5);
  EXPECT_EQ(x->media.rotate, 0);
  const PlanClip* m = find(plan, "m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->clipRef["loop"], true);
  // The video ends at frame 120 and the looping sound at frame 90, so the later end sets the
  // length.
  EXPECT_DOUBLE_EQ(plan.durationSec, 4);
}

TEST(RenderPlan, ClipsWithoutIdGetTheirIndex) {
  // The clip has no id of its own, so the plan makes one from its index, marked with "@".
  SecondsRenderPlan plan = resolveRenderPlan(doc(R"([{"id":"v1","clips":[
      {"kind":"image","media_ref":"a.png","timeline_in":0,"timeline_out":30}]}])"));
  EXPECT_EQ(plan.clips[0].srcClipId, "@0");
  EXPECT_EQ(plan.clips[0].srcTrackId, "v1");
}

TEST(RenderPlan, JsonFormNamesEveryField) {
  SecondsRenderPlan plan = resolveRenderPlan(doc(R"([{"id":"v1","z":1,"clips":[
      {"id":"x","kind":"video","media_ref":"a.mp4","timeline_in":0,"timeline_out":30,"source_in":0,"source_out":30,
       "transition_in":{"kind":"crossfade","duration":15},"color":{"contrast":1.2}}]},
      {"id":"t1","kind":"text","z":2,"clips":[{"id":"c","kind":"text","text":"hi","timeline_in":0,"timeline_out":30}]}])"));
  // The first clip has a transition and a colour setting but no text, the second is a caption, so
  // both shapes of a clip are checked.
  Json j = toJson(plan);
  EXPECT_EQ(j["canvas"], (Json{{"w", 1080}, {"h", 1920}, {"fps", 30.0}}));
  EXPECT_EQ(j["clips"][0]["transition"], (Json{{"kind", "crossfade"}, {"durSec", 0.5}}));
  EXPECT_EQ(j["clips"][0]["media"]["color"], (Json{{"contrast", 1.2}}));
  EXPECT_EQ(j["clips"][0]["trackZ"], 1.0);
  // No glow was set, so its key is left out of the media object altogether.
  EXPECT_FALSE(j["clips"][0]["media"].contains("glow"));
  EXPECT_EQ(j["clips"][1]["text"]["text"], "hi");
  // The caption names no font, so this is the default one.
  EXPECT_EQ(j["clips"][1]["text"]["font"], "Poppins");
  EXPECT_TRUE(j["clips"][0]["text"].is_null());
}

}  // namespace
}  // namespace rk::render
