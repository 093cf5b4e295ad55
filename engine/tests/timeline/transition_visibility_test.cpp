// Setting transitions, and which tracks draw and sound under mute, solo, hidden and disabled.
#include <gtest/gtest.h>

#include "lib/json.h"
#include "timeline/document_json.h"
#include "timeline/errors.h"
#include "timeline/helpers.h"
#include "timeline/transition.h"
#include "timeline/visibility.h"

namespace rk::timeline {
namespace {

// Checks how transitions are stored, cleared and refused, and which tracks are drawn or heard. The
// helper here adds the same 30 fps canvas to every document, so a test writes only its tracks. The
// transition tests edit a parsed timeline through setTransition and read the clip back. The
// visibility tests compare ordered lists of track ids, first from visibleTracks and audibleTracks,
// then from the gate that combines both for output.
Timeline doc(const char* tracks) {
  Json j = Json::parse(tracks);
  j["canvas"] = {{"width", 1080}, {"height", 1920}, {"fps", 30}};
  return timelineFromJson(j);
}

// On v1 the later clip is listed first: a plays 200..300 and b 300..400, so b follows a in time
// only. On the locked track y has a preceding clip too, so the lock alone can refuse it.
const char* kTwoClips = R"({"tracks": [{"id": "v1", "kind": "video", "clips": [
  {"id": "b", "media_ref": "b.mp4", "timeline_in": 300, "timeline_out": 400},
  {"id": "a", "media_ref": "a.mp4", "timeline_in": 200, "timeline_out": 300}]},
  {"id": "v2", "kind": "video", "locked": true, "clips": [
  {"id": "x", "media_ref": "x.mp4", "timeline_in": 0, "timeline_out": 30},
  {"id": "y", "media_ref": "y.mp4", "timeline_in": 30, "timeline_out": 60}]}]})";

JsonValue args(const char* text) {
  return JsonValue::parse(text);
}

TEST(SetTransition, StoresRoundedKindAndDurationAndClears) {
  Timeline t = doc(kTwoClips);
  // The predecessor is found by time, not by list position.
  EXPECT_EQ(setTransition(t, args(R"({"clip_id": "b", "transition_in":
              {"kind": "custom", "duration": 12.6, "expr": "  A*(1-P)+B*P  ", "x": 1}})"))
                .dump(),
            R"({"clip_id":"b","kind":"custom","duration":13})");
  const Clip& b = *findClip(t, "b").clip;
  // The duration is rounded to whole frames, 12.6 to 13, and the expression loses its outer
  // spaces.
  EXPECT_EQ(*b.transition_in->duration, 13);
  EXPECT_EQ(*b.transition_in->expr, "A*(1-P)+B*P");
  EXPECT_TRUE(b.transition_in->extra.isNull()) << "keys of an older transition are dropped";
  EXPECT_EQ(*findClip(t, "b").clip->timeline_in, 300) << "a transition never moves a clip";

  setTransition(t, args(R"({"clip_id": "b", "transition_in": {"kind": "whip", "duration": 5,
                            "expr": "   "}})"));
  // An expression of spaces only is stored as absent, not as an empty string.
  EXPECT_FALSE(findClip(t, "b").clip->transition_in->expr.has_value());

  // An explicit null removes the transition, and the reply says so in place of a kind and
  // duration.
  EXPECT_EQ(setTransition(t, args(R"({"clip_id": "b", "transition_in": null})")).dump(),
            R"({"clip_id":"b","removed":true})");
  EXPECT_FALSE(findClip(t, "b").clip->transition_in.has_value());
}

TEST(SetTransition, Refusals) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {R"({"clip_id": "a", "transition_in": null})",
       "a transition needs a preceding clip on the same track"},
      {R"({"clip_id": "b", "transition_in": {"kind": "crossfade", "duration": 0.4}})",
       "transition_in needs a non-empty kind and duration > 0"},
      {R"({"clip_id": "b", "transition_in": {"kind": "", "duration": 10}})",
       "transition_in needs a non-empty kind and duration > 0"},
      {R"({"clip_id": "b", "transition_in": {"kind": "crossfade", "duration": "10"}})",
       "transition_in needs a non-empty kind and duration > 0"},
      {R"({"clip_id": "b", "transition_in": {"kind": "crossfade", "duration": 101}})",
       "transition duration can't exceed either clip's length"},
      {R"({"clip_id": "nope", "transition_in": null})", "clip 'nope' not found"},
      {R"({"clip_id": "y", "transition_in": {"kind": "crossfade", "duration": 4}})",
       "track 'v2' is locked — unlock it to edit its clips"},
  };
  for (const auto& c : cases) {
    // Parsed again for each row, so a call that was wrongly accepted cannot affect the next one.
    Timeline t = doc(kTwoClips);
    try {
      setTransition(t, args(c.args));
      ADD_FAILURE() << "accepted " << c.args;
    } catch (const OpError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.args;
    }
  }
}

TEST(TransitionKinds, EveryKindHasItsLabel) {
  EXPECT_EQ(transitionLabel("wipe-l"), "Wipe left");
  EXPECT_EQ(transitionLabel("custom"), "Custom (expr)");
  // An unknown kind gives an empty label; it does not throw.
  EXPECT_EQ(transitionLabel("spin"), "");
}

// Keeps the order of the tracks, so the comparisons check stacking order as well as membership.
std::vector<std::string> ids(const std::vector<const Track*>& tracks) {
  std::vector<std::string> out;
  for (const Track* t : tracks) out.push_back(t->idText());
  return out;
}

TEST(Visibility, HiddenMuteAndSoloPerKind) {
  const char* clipV = R"([{"id": "c", "media_ref": "m.mp4", "timeline_in": 0, "timeline_out": 9}])";
  const char* clipA =
      R"([{"id": "s", "kind": "audio", "media_ref": "m.wav", "timeline_in": 0, "timeline_out": 9}])";
  // The flags text carries its own trailing comma, so an empty string still leaves valid JSON.
  auto track = [&](const std::string& id, const std::string& kind, double z, const char* flags) {
    return R"({"id": ")" + id + R"(", "kind": ")" + kind + R"(", "z": )" + std::to_string(z) +
           ", " + flags + R"("clips": )" + (kind == "audio" ? clipA : clipV) + "}";
  };
  struct Case {
    std::string tracks;
    // The expected ids for picture and for sound, each in the order in which the tracks are
    // returned.
    std::vector<std::string> draw, sound;
  } cases[] = {
      // Lanes of every kind draw (the renderers draw the clips that have a picture); solo is
      // scoped to a kind, so soloing an audio lane never blacks out the picture.
      {track("v2", "video", 1, "") + "," + track("v1", "video", 0, "") + "," +
           track("a1", "audio", 0, R"("solo": true,)") + "," + track("a2", "audio", 0, ""),
       {"a1", "v1", "v2"},
       {"a1"}},
      // Soloing one of two video tracks hides the other.
      {track("v1", "video", 0, R"("solo": true,)") + "," + track("v2", "video", 1, "") + "," +
           track("a1", "audio", 0, ""),
       {"a1", "v1"},
       {"a1"}},
      // A hidden soloed track cannot define the solo set.
      {track("v1", "video", 0, R"("solo": true, "hidden": true,)") + "," +
           track("v2", "video", 2, "") + "," + track("v3", "video", 1, ""),
       {"v3", "v2"},
       {}},
      // Muted audio is silent; hidden audio still sounds; equal z falls back to the ids.
      {track("a1", "audio", 0, R"("mute": true,)") + "," +
           track("a2", "audio", 0, R"("hidden": true,)") + "," + track("V2", "video", 0, "") + "," +
           track("v10", "video", 0, "") + "," + track("v1", "video", 0, ""),
       {"a1", "v1", "v10", "V2"},
       {"a2"}},
      // A track without clips never draws.
      {R"({"id": "v1", "kind": "video", "clips": []})", {}, {}},
  };
  for (const auto& c : cases) {
    Timeline t = doc(("{\"tracks\": [" + c.tracks + "]}").c_str());
    // Tracks come in ascending z, so v3 (z 1) comes before v2 (z 2). Ids with equal z compare
    // without regard to case and character by character, which puts v10 before V2.
    EXPECT_EQ(ids(visibleTracks(t)), c.draw) << c.tracks;
    // Only audio lanes appear here; a video track is not listed even when it is neither muted nor
    // hidden.
    EXPECT_EQ(ids(audibleTracks(t)), c.sound) << c.tracks;
  }
  // A missing track list counts as having no tracks.
  EXPECT_TRUE(audibleTracks(nullptr).empty());
}

TEST(Visibility, OutputGateChoosesTheRuleByClipKind) {
  Timeline t = doc(R"({"tracks": [
    {"id": "v1", "kind": "video", "z": 0, "mute": true, "clips": [
      {"id": "c", "media_ref": "m.mp4", "timeline_in": 0, "timeline_out": 9}]},
    {"id": "a1", "kind": "audio", "mute": true, "clips": [
      {"id": "s", "kind": "audio", "media_ref": "m.wav", "timeline_in": 0, "timeline_out": 9}]},
    {"id": "a2", "kind": "audio", "hidden": true, "clips": [
      {"id": "s2", "kind": "audio", "media_ref": "n.wav", "timeline_in": 0, "timeline_out": 9}]}]})");
  OutputGate gate = outputGate(t);
  // Drawing tracks in compositing order, then the track that only sounds.
  EXPECT_EQ(ids(gate.tracks), (std::vector<std::string>{"a1", "v1", "a2"}));
  // Mute concerns sound only, so the muted video track still shows its picture.
  EXPECT_TRUE(gate.admits(t.tracks[0], "video"));
  EXPECT_FALSE(gate.admits(t.tracks[1], "audio")) << "a muted track is never heard";
  EXPECT_TRUE(gate.admits(t.tracks[2], "audio")) << "hiding does not silence";
  // The hidden track is in gate.tracks because it sounds, so being listed is not enough: admits
  // has to be asked for each kind of clip.
  EXPECT_FALSE(gate.admits(t.tracks[2], "video"));

  // Taken by reference, because suppressClip marks the clip inside the timeline, which stays in
  // its track but no longer plays.
  Clip& c = t.tracks[0].clips[0];
  EXPECT_TRUE(clipPlays(c));
  suppressClip(c);
  EXPECT_FALSE(clipPlays(c));
}

}  // namespace
}  // namespace rk::timeline
