// The panel's snapping and pixel arithmetic against the tables its TypeScript twin also runs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "editor/snap.h"
#include "timeline/document_json.h"

namespace rk::editor {
namespace {

// Checks snapFrame, snapMoveIn, xToFrame and snapTargets against cases from one JSON file, which
// tables parses and frames converts into lists of doubles. SCOPED_TRACE puts the case's name into
// a failure message.
Json tables() {
  std::ifstream in(std::string(RK_SOURCE_DIR) + "/testdata/timeline/snapping.json");
  EXPECT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

std::vector<double> frames(const Json& list) {
  return list.get<std::vector<double>>();
}

TEST(Snapping, SharedTables) {
  const Json t = tables();
  for (const Json& c : t["snap_frame"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // Compared exactly, with no tolerance, so a change in rounding or in the order of the
    // arithmetic can fail a case.
    EXPECT_EQ(snapFrame(c["candidate"], frames(c["targets"]), c["fps"], c["zoom"], c["threshold"]),
              c["expect"].get<double>());
  }
  for (const Json& c : t["snap_move_in"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    EXPECT_EQ(snapMoveIn(c["raw_in"], c["len"], frames(c["targets"]), c["fps"], c["zoom"],
                         c["threshold"]),
              c["expect"].get<double>());
  }
  for (const Json& c : t["x_to_frame"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // A case without a scroll value runs with 0.
    EXPECT_EQ(xToFrame(c["x"], c["fps"], c["zoom"], c.value("scroll", 0.0)),
              c["expect"].get<std::int64_t>());
  }
  for (const Json& c : t["snap_targets"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Json doc = c["timeline"];
    // Overwrites any canvas the case carries, so these timelines are all parsed at 30 fps.
    doc["canvas"] = {{"width", 1920}, {"height", 1080}, {"fps", 30}};
    const auto exclude = c["exclude"].get<std::set<std::string>>();
    EXPECT_EQ(snapTargets(timeline::timelineFromJson(doc), exclude, c["playhead"].get<double>()),
              frames(c["expect"]));
  }
}

}  // namespace
}  // namespace rk::editor
