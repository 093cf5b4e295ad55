// Argument checks against a catalog installed directly (no service involved).
#include <gtest/gtest.h>

#include <fstream>

#include "contract/catalog.h"
#include "contract/clamp.h"
#include "contract/params.h"

namespace rk::contract {
namespace {

class ContractArgs : public ::testing::Test {
 protected:
  asio::io_context io;
  std::vector<std::string> logged;
  ToolContract contract{io.get_executor(),
                        []() -> Task<Json> { throw std::runtime_error("no service in this test"); },
                        [this](const std::string& line) { logged.push_back(line); }};
};

TEST_F(ContractArgs, BeforeTheCatalogLoadsTheSnapshotChecksNamesStripsAndClamps) {
  EXPECT_EQ(contract.contractStatus(), ContractStatus::Idle);
  EXPECT_EQ(unknownParams(contract, "add_track", {{"kind", "video"}, {"color", "red"}}),
            (std::vector<std::string>{"color"}));
  EXPECT_TRUE(unknownParams(contract, "add_track", {{"_model_id", "m"}, {"z", 1}}).empty());
  EXPECT_TRUE(unknownParams(contract, "not_a_tool", {{"anything", 1}}).empty())
      << "a tool nobody knows cannot be checked";
  // A strict-mode call that means to change only the opacity: its placeholders must not reach the
  // tool as "erase volume and speed", whether or not the catalog ever loads.
  const Json strict = {{"clip_ids", {"c1"}}, {"opacity", 99}, {"volume", nullptr},
                       {"speed", nullptr},   {"fit", ""},     {"transform", nullptr}};
  EXPECT_EQ(clampArgs(contract, "set_clip_properties",
                      dropStrictNulls(contract, "set_clip_properties", strict)),
            (Json{{"clip_ids", {"c1"}}, {"opacity", 1}}));
  EXPECT_EQ(clampArgs(contract, "add_track", {{"z", 500}}), (Json{{"z", 99}}));
  EXPECT_EQ(
      dropStrictNulls(contract, "set_transition", {{"clip_id", "c"}, {"transition_in", nullptr}}),
      (Json{{"clip_id", "c"}, {"transition_in", nullptr}}))
      << "a truly nullable parameter keeps its null";
  contract.setContract({{"version", "2.3.0"},
                        {"tools",
                         {{{"name", "add_track"},
                           {"parameters",
                            {{"type", "object"},
                             {"properties", {{"z", {{"type", "integer"}, {"maximum", 5}}}}}}}}}}});
  EXPECT_EQ(clampArgs(contract, "add_track", {{"z", 500}}), (Json{{"z", 5}}))
      << "once loaded, the live bounds win";
  EXPECT_EQ(toolParams(contract, "set_track"),
            (std::vector<std::string>{"hidden", "mute", "sync_locked", "track_id", "z"}));
  EXPECT_EQ(requiredParams(contract, "set_track"), (std::vector<std::string>{"track_id"}));
  EXPECT_TRUE(hasParamSchema(contract, "undo"));
  EXPECT_FALSE(hasParamSchema(contract, "manage_project"));
  EXPECT_EQ(snapshotToolNames().size(), 61u);
}

TEST_F(ContractArgs, ALiveToolWithoutParametersRefusesEveryOrdinaryKey) {
  contract.setContract({{"version", "2.3.0"},
                        {"tools",
                         {{{"name", "add_track"}},
                          {{"name", "custom_tool"}, {"parameters", {{"type", "object"}}}}}}});
  EXPECT_EQ(unknownParams(contract, "add_track", {{"kind", "video"}, {"_note", 1}, {"z", 2}}),
            (std::vector<std::string>{"kind", "z"}))
      << "the live catalog wins over the snapshot, even where the snapshot declares the key";
  EXPECT_EQ(unknownParams(contract, "custom_tool", {{"a", 1}}), (std::vector<std::string>{"a"}));
  // Tools the live catalog omits still fall back to the snapshot.
  EXPECT_EQ(unknownParams(contract, "set_track", {{"track_id", "v1"}, {"solo", true}}),
            (std::vector<std::string>{"solo"}));
  EXPECT_EQ(contract.liveParamNames("add_track"), std::vector<std::string>{});
  EXPECT_FALSE(contract.liveParamNames("set_track").has_value());
  EXPECT_EQ(contract.paramSchema("add_track"), nullptr);
  const Json args = {{"kind", nullptr}};
  EXPECT_EQ(dropStrictNulls(contract, "add_track", args), args);
}

TEST_F(ContractArgs, StripAndClampCaseTable) {
  std::ifstream in(std::string(RK_SOURCE_DIR) + "/testdata/contract/strip_clamp_cases.json");
  ASSERT_TRUE(in.good());
  const Json table = Json::parse(in);
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    contract.setContract(
        {{"version", "2.3.0"}, {"tools", {{{"name", "probe"}, {"parameters", c["schema"]}}}}});
    EXPECT_EQ(dropStrictNulls(contract, "probe", c["args"]), c["stripped"]) << c["name"];
    EXPECT_EQ(clampArgs(contract, "probe", c["args"]), c["clamped"]) << c["name"];
  }
}

TEST_F(ContractArgs, InstallingReportsVersionMismatchAndTellsListeners) {
  int told = 0;
  auto off = contract.subscribeContract([&] { ++told; });
  contract.setContract(
      {{"version", "2.4.0"}, {"tools", {{{"name", "undo"}, {"expensive", true}}}}});
  EXPECT_EQ(contract.contractStatus(), ContractStatus::Ready);
  EXPECT_TRUE(contract.contractVersionMismatch());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "[contract] version mismatch: this app was built against contract v2.3.0, the server "
            "serves v2.4.0. Some tools may be missing or mis-validated \u2014 update the app.");
  ASSERT_EQ(contract.allTools().size(), 1u);
  EXPECT_TRUE(contract.allTools()[0].expensive);
  EXPECT_EQ(contract.allTools()[0].description, "");
  EXPECT_EQ(told, 1);
  off();
  contract.setContract({{"tools", Json::array()}});  // no version: no mismatch
  EXPECT_FALSE(contract.contractVersionMismatch());
  EXPECT_EQ(told, 1) << "an unsubscribed listener is not told";
}

}  // namespace
}  // namespace rk::contract
