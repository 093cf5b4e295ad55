// The model-facing views: compact clips, caption-group rows and the delta every edit returns.
#include <gtest/gtest.h>

#include "lib/json.h"
#include "timeline/document_fields.h"
#include "timeline/document_json.h"
#include "timeline/shape.h"

namespace rk::timeline {
namespace {

Clip clipOf(const char* json) {
  return clipFromValue(JsonValue::parse(json));
}

// Supplies the units and a 30 fps canvas around the tracks, so the tests state only what differs
// between two documents.
Timeline doc(const Json& tracks) {
  Json j = {{"units", "frames"},
            {"canvas", {{"width", 1080}, {"height", 1920}, {"fps", 30}}},
            {"tracks", tracks}};
  return timelineFromJson(j);
}

// The first clip sets its optional properties to their defaults, and all of them disappear;
// link_group stays because it carries information.
TEST(CompactClip, DropsOnlyExactDefaults) {
  Clip c = clipOf(R"({"id": "c", "media_ref": "m.mp4", "source_in": 0, "source_out": 30,
      "timeline_in": 0, "timeline_out": 30, "speed": 1, "opacity": 1, "volume": 1, "rotate": 0,
      "glow": 0, "loop": false, "stretch": false, "blend": "normal", "transform": {}, "crop": {},
      "flip": {}, "color": {}, "fade": {}, "duck": {}, "effects": [], "link_group": "lg_1"})");
  EXPECT_EQ(compactClip(c).json(), Json::parse(R"({"id": "c", "media_ref": "m.mp4",
      "source_in": 0, "source_out": 30, "timeline_in": 0, "timeline_out": 30,
      "link_group": "lg_1"})"));
  // These values look like defaults but are not equal to them: "Normal" differs in case, a
  // keyframe list is not the number 1, and a glow object is not the number 0. Comparing by effect
  // instead of by value would lose what was authored.
  Clip kept = clipOf(R"({"id": "c", "blend": "Normal", "speed": 2,
      "opacity": [{"t": 0, "v": 1}], "glow": {"amount": 0}, "loop": true})");
  Json k = compactClip(kept).json();
  for (const char* key : {"blend", "speed", "opacity", "glow", "loop"})
    EXPECT_TRUE(k.contains(key)) << key;
}

// Caption i covers ten frames from i x 10, so consecutive numbers sit back to back.
Json caption(int i, const std::string& group, const std::string& text) {
  return {{"id", "txt_" + std::to_string(i)}, {"kind", "text"},  {"timeline_in", i * 10},
          {"timeline_out", i * 10 + 10},      {"content", text}, {"caption_group", group}};
}

TEST(CollapseCaptionGroups, OneRowPerGroupAtItsFirstMember) {
  std::vector<Clip> clips;
  clips.push_back(clipFromValue(JsonValue(caption(0, "cap_solo", "alone"))));
  // Captions 1 to 200 run without a gap from frame 10 to 200 x 10 + 10 = 2010, which is the span
  // the collapsed row must report.
  for (int i = 1; i <= 200; ++i)
    clips.push_back(clipFromValue(JsonValue(caption(i, "cap_big", "word" + std::to_string(i)))));
  // The title has no caption group, so it stays a row of its own after the collapsed one. Its
  // content is a list of runs, the other form a clip's text can take.
  Json title = {{"id", "txt_title"},
                {"kind", "text"},
                {"timeline_in", 5000},
                {"timeline_out", 5100},
                {"content", Json::array({{{"text", "The"}}, {{"text", "End"}}})}};
  clips.push_back(clipFromValue(JsonValue(title)));

  auto rows = collapseCaptionGroups(clips);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].get("id").json(), "txt_0") << "a group of one stays a clip";
  Json row = rows[1].json();
  EXPECT_EQ(row["kind"], "caption_group");
  EXPECT_EQ(row["caption_group"], "cap_big");
  EXPECT_EQ(row["count"], 200);
  EXPECT_EQ(row["timeline_in"], 10);
  EXPECT_EQ(row["timeline_out"], 2010);
  std::string text = row["text"];
  EXPECT_EQ(text.substr(0, 17), "word1 word2 word3");
  // The words are cut at 240 characters and the ellipsis comes on top. It takes more than one byte
  // in UTF-8, hence its measured size instead of 1.
  EXPECT_EQ(text.size(), 240 + std::string("…").size());
  EXPECT_EQ(text.substr(240), "…");
  EXPECT_EQ(rows[2].get("id").json(), "txt_title");

  // The cut never splits a character.
  std::vector<Clip> wide;
  std::string emoji;
  // The limit of 240 counts an emoji as two, as UTF-16 does, so 130 of them exceed it. Counted as
  // single characters they would fit and nothing would be cut.
  for (int i = 0; i < 130; ++i) emoji += "😀";
  wide.push_back(clipFromValue(JsonValue(caption(0, "g", emoji))));
  wide.push_back(clipFromValue(JsonValue(caption(1, "g", "x"))));
  std::string cut = collapseCaptionGroups(wide)[0].get("text").json();
  // 240 / 2 leaves 120 whole emoji, and at four bytes each in UTF-8 that is the first 480 bytes.
  EXPECT_EQ(cut, emoji.substr(0, 120 * 4) + "…");

  // Runs are joined by a space, and one without text still takes its place as an empty piece,
  // which explains the two spaces. Clips without content fall back to a text field, and without
  // either the result is empty.
  EXPECT_EQ(clipText(clipOf(R"({"content": [{"text": "a"}, {"style": {}}, {"text": "b"}]})")),
            "a  b");
  EXPECT_EQ(clipText(clipOf(R"({"text": "legacy"})")), "legacy");
  EXPECT_EQ(clipText(clipOf(R"({"id": "x"})")), "");
}

// The media name is derived from the id, so equal ids compare equal between documents unless extra
// adds a field or replaces one.
Json clip(const std::string& id, int in, int out, Json extra = Json::object()) {
  Json c = {{"id", id}, {"media_ref", id + ".mp4"}, {"timeline_in", in}, {"timeline_out", out}};
  for (auto& [k, v] : extra.items()) c[k] = v;
  return c;
}

TEST(DiffTimeline, ShiftsChangesRemovalsAndNewTracks) {
  Json v1 = Json::array({clip("a", 0, 30), clip("x", 30, 60)});
  // s0 to s4 follow x without a gap, starting at 60, 90, 120, 150 and 180.
  for (int i = 0; i < 5; ++i) v1.push_back(clip("s" + std::to_string(i), 60 + 30 * i, 90 + 30 * i));
  Timeline before = doc(
      Json::array({{{"id", "v1"}, {"kind", "video"}, {"clips", v1}},
                   {{"id", "v2"}, {"kind", "video"}, {"clips", Json::array({clip("m", 0, 10)})}}}));

  // A ripple delete of x slides five clips by -30.
  Json v1After = Json::array({clip("a", 0, 30)});
  for (int i = 0; i < 5; ++i)
    v1After.push_back(clip("s" + std::to_string(i), 30 + 30 * i, 60 + 30 * i));
  Timeline after = doc(
      Json::array({{{"id", "v1"}, {"kind", "video"}, {"clips", v1After}},
                   {{"id", "v2"}, {"kind", "video"}, {"clips", Json::array({clip("m", 0, 10)})}}}));
  // The slide is folded into one entry; from_frame is where the first moved clip stood before the
  // edit. The untouched a and m are not mentioned.
  EXPECT_EQ(diffTimeline(before, after).toValue().json(), Json::parse(R"({
      "shifted": [{"track": "v1", "from_frame": 60, "by": -30, "count": 5}],
      "removed_ids": ["x"]})"));

  // Two slid clips are listed; a clip moved to a new track is listed with its track; a clip
  // that slid and also changed is a change.
  Json v1Two = Json::array({clip("a", 0, 30), clip("x", 30, 60), clip("s0", 50, 80),
                            clip("s1", 80, 110), clip("s2", 120, 150, {{"opacity", 0.5}})});
  // Against the first document, s0 and s1 start 10 frames earlier, s2 has a new opacity, s3 and s4
  // are gone, and m has changed tracks.
  Timeline two = doc(
      Json::array({{{"id", "v1"}, {"kind", "video"}, {"clips", v1Two}},
                   {{"id", "v3"}, {"kind", "video"}, {"clips", Json::array({clip("m", 0, 10)})}}}));
  MutationDelta d = diffTimeline(before, two);
  Json dj = d.toValue().json();
  // Five equal shifts were folded above, but two are too few and are listed as ordinary clips.
  EXPECT_FALSE(dj.contains("shifted"));
  // m is absent here although its old track is gone: clips are matched by id across the whole
  // timeline, so a change of track is not a removal.
  EXPECT_EQ(dj["removed_ids"], Json::parse(R"(["s3", "s4"])"));
  EXPECT_EQ(dj["created_tracks"], Json::parse(R"(["v3"])"));
  // s0, s1, s2 and m, in the track order of the new document, each with the track it is on now.
  ASSERT_EQ(dj["clips"].size(), 4u);
  EXPECT_EQ(dj["clips"][0]["id"], "s0");
  EXPECT_EQ(dj["clips"][0]["track"], "v1");
  EXPECT_EQ(dj["clips"][2]["id"], "s2");
  EXPECT_EQ(dj["clips"][3]["id"], "m");
  EXPECT_EQ(dj["clips"][3]["track"], "v3");

  // Without differences the delta is empty and its JSON has no keys, not a set of empty lists.
  EXPECT_TRUE(diffTimeline(before, before).empty());
  EXPECT_EQ(diffTimeline(before, before).toValue().json(), Json::object());
}

TEST(DiffTimeline, CapsTheChangedClipsAtThirty) {
  Json beforeClips = Json::array(), afterClips = Json::array();
  for (int i = 0; i < 40; ++i) {
    beforeClips.push_back(clip("c" + std::to_string(i), i * 10, i * 10 + 5));
    // Only the ends move, from 5 to 8 frames after each start. With the starts unchanged these
    // count as changes and cannot be folded into a shift.
    afterClips.push_back(clip("c" + std::to_string(i), i * 10, i * 10 + 8));
  }
  MutationDelta d =
      diffTimeline(doc(Json::array({{{"id", "v1"}, {"kind", "video"}, {"clips", beforeClips}}})),
                   doc(Json::array({{{"id", "v1"}, {"kind", "video"}, {"clips", afterClips}}})));
  // The list stops at 30 while the note still gives the full total of 40, so a reader can tell
  // that something was left out. The earliest clips are the ones kept, beginning with c0.
  EXPECT_EQ(d.clips.size(), 30u);
  EXPECT_EQ(*d.clips_note, "showing 30 of 40 changed clips — re-read get_timeline for the rest");
  EXPECT_EQ(d.clips[0].get("id").json(), "c0");
}

}  // namespace
}  // namespace rk::timeline
