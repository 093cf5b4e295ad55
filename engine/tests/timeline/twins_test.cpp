// Runs the shared case tables of the functions the UI also runs at frame or pointer rate. The
// TypeScript twins run the same files, so the two languages cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "timeline/anim.h"
#include "timeline/document_fields.h"
#include "timeline/document_json.h"
#include "timeline/gaps.h"
#include "timeline/helpers.h"
#include "timeline/keyframe.h"
#include "timeline/transition.h"

namespace rk::timeline {
namespace {

// Runs stored tables of inputs and expected answers through the timeline functions and compares
// each result with its row. Each test loads a table by file name and walks the rows under a trace
// with the row's name, so a failure points at the data as well as the source line. Clips, tracks
// and timelines are built with the document converters, so those take part in the results too. The
// tests share no state.
Json table(const std::string& name) {
  std::ifstream in(std::string(RK_SOURCE_DIR) + "/testdata/timeline-twins/" + name);
  // This check is non-fatal: it records the file name and carries on, so the parse below is then
  // given empty text.
  EXPECT_TRUE(in) << "missing table " << name;
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

Timeline timelineOf(const Json& tracks) {
  Json doc = tracks;
  // Rows may leave the canvas out; one that brings its own keeps it.
  if (!doc.contains("canvas")) doc["canvas"] = {{"width", 1080}, {"height", 1920}, {"fps", 30}};
  return timelineFromJson(doc);
}

TEST(Twins, SampleAnim) {
  // The list is copied into a variable that lives as long as the loop. Each row is a reference
  // into it, so it must not point into the temporary document.
  for (const Json cases = table("sample_anim.json")["cases"]; const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    double time = c["time"], fallback = c["fallback"], expect = c["expect"];
    // The stored form and the typed model sample alike.
    EXPECT_NEAR(sampleAnim(JsonValue(c["value"]), time, fallback), expect, 1e-9);
    Json record = {{"opacity", c["value"]}};
    Clip clip = clipFromValue(JsonValue(record));
    EXPECT_NEAR(sampleAnim(clip.opacity, time, fallback), expect, 1e-9);
  }
}

TEST(Twins, UpsertKeyframe) {
  for (const Json cases = table("upsert_keyframe.json")["cases"]; const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Json record = Json::object();
    // A null value leaves the property out, so the upsert starts from an unset opacity.
    if (!c["value"].is_null()) record["opacity"] = c["value"];
    std::optional<std::string> ease;
    if (c.contains("ease")) ease = c["ease"].get<std::string>();
    Animatable got = upsertKeyframe(clipFromValue(JsonValue(record)).opacity,
                                    c["time"].get<double>(), c["v"].get<double>(), ease);
    // The keys are rebuilt as JSON and compared whole and without tolerance, so count, order and
    // values must all match. An ease is written only when set, so an unexpected one fails too.
    Json keys = Json::array();
    for (const Keyframe& k : got.keys()) {
      Json key = {{"t", k.t}, {"v", k.v}};
      if (k.ease) key["ease"] = *k.ease;
      keys.push_back(key);
    }
    EXPECT_EQ(keys, c["expect"]);
  }
}

TEST(Twins, FadeMul) {
  for (const Json cases = table("fade_mul.json")["cases"]; const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    EXPECT_NEAR(fadeMul(c["time"], c["length"], c["fade_in"], c["fade_out"]),
                c["expect"].get<double>(), 1e-9);
  }
}

TEST(Twins, TransitionProgress) {
  for (const Json cases = table("transition_progress.json")["cases"]; const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Json record = Json::object();
    if (!c["transition_in"].is_null()) record["transition_in"] = c["transition_in"];
    auto progress = transitionProgress(parseTransitionIn(clipFromValue(JsonValue(record))),
                                       c["rel"].get<double>());
    // Null in the table means no progress at all, which is a different answer from a progress of
    // 0.
    if (c["expect"].is_null()) {
      EXPECT_FALSE(progress.has_value());
    } else {
      ASSERT_TRUE(progress.has_value());
      EXPECT_NEAR(*progress, c["expect"].get<double>(), 1e-9);
    }
  }
}

TEST(Twins, LinkGroups) {
  for (const Json cases = table("link_groups.json")["cases"]; const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Timeline t = timelineOf(c["timeline"]);
    EXPECT_EQ(linkGroupIds(t, c["clip_id"].get<std::string>()),
              c["expect"].get<std::vector<std::string>>());
  }
}

TEST(Twins, Gaps) {
  Json tables = table("gaps.json");
  for (const Json& c : tables["gaps_on"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::vector<Gap> expect;
    for (const Json& g : c["expect"]) expect.push_back({g["start"], g["end"]});
    EXPECT_EQ(gapsOn(trackFromJson(c["track"])), expect);
  }
  for (const Json& c : tables["gap_at"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Timeline t = timelineOf(c["timeline"]);
    // The frame is passed as a double, so a row can ask about a position between two frames.
    auto gap = gapAt(t, c["track_id"].get<std::string>(), c["frame"].get<double>());
    if (c["expect"].is_null()) {
      EXPECT_FALSE(gap.has_value());
    } else {
      ASSERT_TRUE(gap.has_value());
      EXPECT_EQ(gap->start, c["expect"]["start"].get<Frame>());
      EXPECT_EQ(gap->end, c["expect"]["end"].get<Frame>());
      EXPECT_EQ(gap->trackId, c["expect"]["trackId"].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace rk::timeline
