// The stored form of the timeline: what is read comes back out, unknown keys included.
#include <gtest/gtest.h>

#include "timeline/canvas.h"
#include "timeline/clamp.h"
#include "timeline/clip_edits.h"
#include "timeline/document_json.h"
#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/magnification.h"
#include "timeline/validate.h"

namespace rk::timeline {
namespace {

const char* kDocument = R"({
  "units": "frames",
  "canvas": {"width": 1080, "height": 1920, "fps": 25, "background": "#000"},
  "tracks": [
    {"id": "v1", "kind": "video", "z": 0, "clips": [
      {"id": "clip_1", "kind": "video", "media_ref": "media_0123456789ab",
       "source_in": 10, "source_out": 60, "timeline_in": 50, "timeline_out": 100,
       "speed": 1, "transform": {"position": {"x": 0.5, "y": [{"t": 0, "v": 0.2},
       {"t": 25, "v": 0.8, "ease": "ease-in", "handle": 3}]}, "scale": 1.25, "pivot": "c"},
       "opacity": [{"t": 25, "v": 1}], "transition_in": {"kind": "fade", "duration": 10},
       "fade": {"in": 10, "out": 2.5}, "effects": [{"type": "blur", "params": {"r": 2}}],
       "color": {"exposure": 0.2}, "speed_note": "kept", "glow": {"amount": 20, "tint": 1},
       "future_thing": {"nested": [1, 2, {"t": 5}]}},
      {"id": "clip_2", "kind": "image", "media_ref": "a.png", "timeline_in": "00:05",
       "timeline_out": 300, "speed": "fast", "opacity": [{"t": 0, "v": "x"}]}
    ], "sync_locked": false, "label": "Main"},
    {"id": "t1", "kind": "text", "clips": [
      {"id": "txt_1", "kind": "text", "timeline_in": 0, "timeline_out": 30,
       "content": [{"text": "Hi", "emphasis": true, "weight": 700}], "style": {"size": 3}}
    ]}
  ],
  "_schema_note": "hand edited",
  "failures": [],
  "app_version": "0.12"
})";

TEST(DocumentJson, RoundTripKeepsEveryKeyAndValue) {
  Json original = Json::parse(kDocument);
  Timeline t = timelineFromJson(original);
  Json written = timelineToJson(t);
  // The time code is the one value read into frames (5 s at 25 fps).
  original["tracks"][0]["clips"][1]["timeline_in"] = 125;
  // Keys the model knows are written in its order, so compare regardless of key order.
  EXPECT_EQ(nlohmann::json::parse(written.dump()), nlohmann::json::parse(original.dump()))
      << written.dump(2);

  // The typed fields hold what operations need; misfit values are kept, not coerced.
  const Clip& c1 = t.tracks[0].clips[0];
  EXPECT_EQ(*c1.source_in, 10);
  EXPECT_FALSE(t.tracks[0].isSyncLocked());
  EXPECT_TRUE(c1.transform->position->y->keys()[1].extra.has("handle"));
  const Clip& c2 = t.tracks[0].clips[1];
  EXPECT_EQ(*c2.timeline_in, 125);
  EXPECT_FALSE(c2.speed.has_value());
  EXPECT_EQ(c2.extra.get("speed").json(), "fast");
  EXPECT_FALSE(c2.opacity.has_value());
  EXPECT_TRUE(t.extra.has("app_version"));
}

TEST(DocumentJson, WritesTwoSpaceIndentAndReadsItBack) {
  Timeline t = emptyTimeline();
  t.tracks = starterTracks();
  std::string text = writeTimelineText(t);
  EXPECT_NE(text.find("\n  \"canvas\": {\n    \"width\": 1080,"), std::string::npos) << text;
  EXPECT_EQ(timelineToJson(readTimelineText(text)), timelineToJson(t));
}

TEST(DocumentJson, ShapesTheModelCannotHoldAreRefusedWithValidationSentences) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"([1])", "timeline must be an object"},
      {R"({"canvas": {}, "tracks": 3})", "timeline.tracks must be a list"},
      {R"({"canvas": {}, "tracks": [{"id": "v1"}, 7]})", "tracks[1] is not an object"},
      {R"({"tracks": [{"id": "v1", "clips": {}}]})", "v1: clips must be a list"},
      {R"({"tracks": [{"id": "v1", "clips": [{}, "x"]}]})", "v1.clips[1]: must be an object"},
  };
  for (const auto& c : cases) {
    try {
      timelineFromJson(Json::parse(c.json));
      ADD_FAILURE() << c.json;
    } catch (const OpError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(DocumentJson, SecondsViewDividesTimesAndKeyframesButNotFades) {
  Timeline t = timelineFromJson(Json::parse(kDocument));
  Json s = toSecondsView(t);
  EXPECT_FALSE(s.contains("units"));
  const Json& c = s["tracks"][0]["clips"][0];
  EXPECT_DOUBLE_EQ(c["timeline_in"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(c["source_out"].get<double>(), 2.4);
  EXPECT_DOUBLE_EQ(c["opacity"][0]["t"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(c["transform"]["position"]["y"][1]["t"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(c["transition_in"]["duration"].get<double>(), 0.4);
  EXPECT_EQ(c["fade"]["in"], 10);
  EXPECT_EQ(s["canvas"]["fps"], 25);
  // A time code is not a number: the stored form's view passes it through for validation to read.
  EXPECT_EQ(toSecondsView(Json::parse(kDocument))["tracks"][0]["clips"][1]["timeline_in"], "00:05");

  Json seconds = Json::parse(kDocument);
  seconds["units"] = "seconds";
  EXPECT_EQ(toSecondsView(seconds), seconds);
}

// A free-form record of very many members (a style a client filled with names) converts whole, in
// its order, times within it divided: each member used to be looked up among those before it, and
// a record this size then held a worker, and the program's end, for many minutes.
TEST(DocumentJson, SecondsViewOfARecordOfManyMembersKeepsThemAllInOrder) {
  constexpr int kMembers = 500'000;
  Json style = Json::object();
  auto& members = membersOf(style);
  members.reserve(kMembers + 1);
  for (int i = 0; i < kMembers; ++i) members.emplace_back("k" + std::to_string(i), i);
  members.emplace_back("duration", 50);
  Json document = Json::parse(kDocument);
  document["tracks"][1]["clips"][0]["style"] = std::move(style);

  const Json seconds = toSecondsView(document);
  const Json& converted = seconds["tracks"][1]["clips"][0]["style"];
  ASSERT_EQ(converted.size(), kMembers + 1u);
  int index = 0;
  for (auto it = converted.begin(); index < kMembers; ++it, ++index) {
    ASSERT_EQ(it.key(), "k" + std::to_string(index));
    ASSERT_EQ(it.value(), index);
  }
  EXPECT_DOUBLE_EQ(converted["duration"].get<double>(), 2.0);
}

// Times the document holds as time codes (seconds, as validation reads them) or as fractions of a
// frame are read into whole frames, so that no rule skips them.
TEST(DocumentJson, TimesAreReadAsWholeFrames) {
  struct Case {
    const char* name;
    const char* units;
    const char* clip;
    const char* key;
    std::optional<Frame> frames;  // nothing: kept as it was written
  } cases[] = {
      {"time code", "frames", R"({"timeline_in": "00:01.5"})", "timeline_in", 45},
      {"hours", "frames", R"({"source_in": " 1:00:00 "})", "source_in", 108000},
      {"decimal text is seconds", "frames", R"({"timeline_out": "2.5"})", "timeline_out", 75},
      {"fraction rounds half up", "frames", R"({"timeline_in": 12.5})", "timeline_in", 13},
      {"negative fraction", "frames", R"({"source_out": -2.5})", "source_out", -2},
      {"not a time", "frames", R"({"timeline_in": "soon"})", "timeline_in", std::nullopt},
      {"seconds document", "seconds", R"({"timeline_in": 1.5})", "timeline_in", std::nullopt},
  };
  for (const auto& c : cases) {
    Json doc = Json::parse(R"({"canvas": {"width": 1080, "height": 1920, "fps": 30},
        "tracks": [{"id": "v1", "kind": "video", "clips": []}]})");
    doc["units"] = c.units;
    doc["tracks"][0]["clips"].push_back(Json::parse(c.clip));
    const Clip clip = timelineFromJson(doc).tracks[0].clips[0];
    Json written = clipToJson(clip);
    if (c.frames)
      EXPECT_EQ(written[c.key], *c.frames) << c.name;
    else
      EXPECT_EQ(written[c.key], Json::parse(c.clip)[c.key]) << c.name;
  }

  // Keyframe times round to the nearest frame; two landing on one frame leave the later one.
  Clip keyed = clipFromJson(Json::parse(R"({"opacity": [{"t": 3, "v": 0},
      {"t": 5.6, "v": 1}, {"t": 6.2, "v": 2, "ease": "hold"}, {"t": 9.4, "v": 3}]})"));
  ASSERT_TRUE(keyed.opacity && !keyed.opacity->isConstant());
  EXPECT_EQ(clipToJson(keyed)["opacity"], Json::parse(R"([{"t": 3, "v": 0},
      {"t": 6, "v": 2, "ease": "hold"}, {"t": 9, "v": 3}])"));
}

// A clip written with time codes and fractional key times, through the rules that read frames.
TEST(DocumentJson, EveryRuleSeesTimesReadFromCodesAndFractions) {
  const Timeline read = timelineFromJson(Json::parse(R"({"units": "frames",
    "canvas": {"width": 1080, "height": 1920, "fps": 30},
    "tracks": [{"id": "v1", "kind": "video", "z": 0, "clips": [
      {"id": "c", "kind": "video", "media_ref": "m.mp4", "fit": "cover",
       "source_in": 0, "source_out": "00:02", "timeline_in": "00:01", "timeline_out": 90,
       "fade": {"in": 100}, "opacity": [{"t": 10.4, "v": 0}, {"t": 40.6, "v": 1}],
       "transform": {"scale": [{"t": 0.5, "v": 1}, {"t": 30.4, "v": 3.45}]}}]}]})"));
  EXPECT_EQ(validateTimeline(read), std::vector<std::string>{});

  Timeline split = read;
  std::string right = splitClips(split, {{"c", JsonValue(60)}}).new_clip_ids.at(0);
  const Clip& l = split.tracks[0].clips[0];
  const Clip& r = split.tracks[0].clips[1];
  EXPECT_EQ(*r.id, right);
  EXPECT_EQ(std::make_pair(*l.timeline_in, *l.timeline_out), std::make_pair(Frame{30}, Frame{60}));
  EXPECT_EQ(std::make_pair(*r.source_in, *r.source_out), std::make_pair(Frame{30}, Frame{60}));
  ASSERT_TRUE(l.opacity && r.opacity);
  EXPECT_EQ(l.opacity->keys().size(), 1u);
  EXPECT_EQ(r.opacity->keys().at(0).t, 11);

  Timeline faster = read;
  setProjectSettings(faster, JsonValue::parse(R"({"fps": 60})"));
  const Clip& f = faster.tracks[0].clips[0];
  EXPECT_EQ(std::make_pair(*f.timeline_in, *f.timeline_out), std::make_pair(Frame{60}, Frame{180}));
  EXPECT_EQ(f.opacity->keys().at(1).t, 82);
  EXPECT_EQ(f.transform->scale->keys().at(1).t, 60);

  Timeline clamped = read;
  EXPECT_EQ(clampTimelineValues(clamped), std::vector<std::string>{"v1.clips[0]: fade.in 100->60"});

  Clip zoomed = read.tracks[0].clips[0];
  auto cap = clampClipMagnification(zoomed, Dims{1080, 1920}, Dims{854, 480}, fitOf(zoomed));
  ASSERT_TRUE(cap && cap->clamped);
  EXPECT_NEAR(zoomed.transform->scale->keys().at(1).v, 1.5, 1e-9);
}

TEST(DocumentJson, ClipKeysAreSetThroughTheSameReadingRules) {
  Clip c;
  setClipKey(c, "speed", JsonValue(2));
  EXPECT_EQ(*c.speed, 2);
  setClipKey(c, "speed", JsonValue("fast"));
  EXPECT_FALSE(c.speed.has_value());
  EXPECT_EQ(clipKey(c, "speed")->dump(), "\"fast\"");
  setClipKey(c, "speed", JsonValue());
  EXPECT_FALSE(clipKey(c, "speed").has_value());
}

}  // namespace
}  // namespace rk::timeline
