// The stored form of the timeline: what is read comes back out, unknown keys included.
#include <gtest/gtest.h>

#include "timeline/document_json.h"
#include "timeline/errors.h"
#include "timeline/frames.h"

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
  // Keys the model knows are written in its order, so compare regardless of key order.
  EXPECT_EQ(nlohmann::json::parse(written.dump()), nlohmann::json::parse(original.dump()))
      << written.dump(2);

  // The typed fields hold what operations need; misfit values are kept, not coerced.
  const Clip& c1 = t.tracks[0].clips[0];
  EXPECT_EQ(*c1.source_in, 10);
  EXPECT_FALSE(t.tracks[0].isSyncLocked());
  EXPECT_TRUE(c1.transform->position->y->keys()[1].extra.has("handle"));
  const Clip& c2 = t.tracks[0].clips[1];
  EXPECT_FALSE(c2.timeline_in.has_value());
  EXPECT_EQ(*c2.extra.get("timeline_in").string(), "00:05");
  EXPECT_FALSE(c2.speed.has_value());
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
  // A time code is not a number: it passes through for validation to read.
  EXPECT_EQ(s["tracks"][0]["clips"][1]["timeline_in"], "00:05");

  Json seconds = Json::parse(kDocument);
  seconds["units"] = "seconds";
  EXPECT_EQ(toSecondsView(seconds), seconds);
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
