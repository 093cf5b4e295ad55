// The engine's half of the published-timeline delta: it must produce exactly the delta of each
// shared case; the page's suite applies the same deltas and must get the cases' "after".
#include "editor/timeline_delta.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace rk::editor {
namespace {

Json table() {
  std::ifstream in(std::string(RK_SOURCE_DIR) + "/testdata/timeline-twins/timeline_delta.json");
  EXPECT_TRUE(in) << "missing table timeline_delta.json";
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// Member order does not matter to the page: compare as unordered documents.
nlohmann::json unordered(const Json& value) {
  return nlohmann::json::parse(value.dump());
}

TEST(TimelineDelta, SharedCases) {
  for (const Json cases = table()["cases"]; const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    EXPECT_EQ(unordered(timelineDelta(c["before"], c["after"])), unordered(c["delta"]));
  }
}

}  // namespace
}  // namespace rk::editor
