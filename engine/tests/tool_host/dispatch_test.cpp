// The registry's dispatch boundary, word for word, and the tool table it serves.
#include <gtest/gtest.h>

#include <set>

#include "../project/harness.h"
#include "contract/catalog.h"
#include "contract/effects.h"
#include "contract/snapshot.h"
#include "lib/errors.h"
#include "tools/host/registry.h"
#include "tools/host/tool_table.h"

namespace rk::tools {
namespace {

using project::testing::Harness;

// Checks how the registry turns a named call into a handler call, a refusal or a failed run, and
// that the tool table agrees with the contract. Tests register handlers, and run() starts the
// registry's coroutine on the harness and waits for its result. Recording handlers store the
// arguments that reach them in seen, so comparing these with what was sent shows what dispatch
// dropped or clamped. No schema is loaded at first, so the snapshot applies until a test calls
// setContract. The contract is declared before the registry because the registry is constructed
// from it.
struct DispatchTest : ::testing::Test {
  Harness h;
  contract::ToolContract contract{h.executor(), []() -> Task<Json> { co_return Json::object(); },
                                  [](const std::string&) {}};
  ClientToolRegistry registry{contract};
  std::vector<Json> seen;  // the arguments each recording handler was called with

  // The handler captures the fixture and stores the arguments as dispatch left them, so an entry
  // in seen also proves that the call got through.
  void record(const std::string& name) {
    registry.add(name, [this](Json args, ToolContextPtr) -> Task<Json> {
      seen.push_back(args);
      co_return Json{{"ok", true}};
    });
  }
  Json run(const std::string& name, Json args) {
    return h.get(h.start(registry.run(name, std::move(args), nullptr)));
  }
};

TEST_F(DispatchTest, RefusesMalformedAndUndeclaredArgumentsBeforeTheHandler) {
  record("add_track");
  record("undo");
  // Covers both kinds of refusal: arguments that are not an object, and objects with undeclared
  // keys. Only the undeclared keys are named, so a valid kind beside color and size goes
  // unmentioned, and a tool without parameters lists (none).
  const struct {
    std::string tool;
    Json args;
    std::string error;
  } cases[] = {
      {"add_track", Json::array({"x"}), "add_track: arguments must be an object."},
      {"add_track", nullptr, "add_track: arguments must be an object."},
      {"add_track", 5, "add_track: arguments must be an object."},
      {"add_track", "kind=video", "add_track: arguments must be an object."},
      {"add_track", Json{{"kind", "video"}, {"colour", "red"}},
       "add_track: unknown param(s) colour. Allowed: id, kind, z."},
      {"add_track", Json{{"color", 1}, {"kind", "audio"}, {"size", 2}},
       "add_track: unknown param(s) color, size. Allowed: id, kind, z."},
      {"undo", Json{{"x", 1}}, "undo: unknown param(s) x. Allowed: (none)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.tool, c.args), (Json{{"ok", false}, {"error", c.error}})) << c.args.dump();
  }
  // The handlers would answer ok true and record the call, so an empty list shows that every
  // refusal came before them.
  EXPECT_TRUE(seen.empty());
}

TEST_F(DispatchTest, BeforeTheCatalogLoadsTheSnapshotStripsAndClamps) {
  // No contract is set in this test, so the bounds come from the snapshot: z goes from 99999 to
  // 99, the null id is dropped, and _model_id passes although it is not a declared parameter.
  record("add_track");
  // Client-internal keys always pass; the placeholder goes and z meets the snapshot's bound.
  const Json args{{"kind", "video"}, {"z", 99999}, {"id", nullptr}, {"_model_id", "m"}};
  EXPECT_EQ(run("add_track", args), (Json{{"ok", true}}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Json{{"kind", "video"}, {"z", 99}, {"_model_id", "m"}}));
}

TEST_F(DispatchTest, WithALiveSchemaPlaceholdersAreDroppedAndNumbersClampedAtEveryDepth) {
  // With this range an opacity of 5 becomes 1.
  const Json number01{{"type", "number"}, {"minimum", 0}, {"maximum", 1}};
  contract.setContract(
      Json{{"version", "2.3.0"},
           {"tools",
            {{{"name", "set_clip_properties"},
              {"parameters",
               {{"type", "object"},
                {"properties",
                 {{"clip_ids", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                  {"opacity", number01},
                  {"volume", {{"type", {"number", "null"}}, {"minimum", 0}, {"maximum", 4}}},
                  {"speed", {{"type", "number"}, {"minimum", 0.25}}},
                  {"fade",
                   {{"type", "object"},
                    {"properties",
                     {{"in", {{"type", "integer"}, {"minimum", 0}, {"maximum", 100}}},
                      {"curve", {{"type", "string"}}}}}}},
                  {"transform", {{"type", "object"}}}}}}}},
             {{"name", "move_clips"},
              {"parameters",
               {{"type", "object"},
                {"properties",
                 {{"moves",
                   {{"type", "array"},
                    {"items",
                     {{"type", "object"},
                      {"properties",
                       {{"to", {{"type", "integer"}, {"minimum", 0}, {"maximum", 100}}},
                        {"track_id", {{"type", "string"}}}}}}}}}}}}}}}}});
  record("set_clip_properties");
  record("move_clips");

  // Volume and speed are both null, but only volume lists null among its types, so speed is
  // dropped. Inside fade, in goes from 500 to 100 and the empty curve disappears. Transform
  // declares no properties, so its null and empty values stay.
  run("set_clip_properties", Json{{"clip_ids", {"c1"}},
                                  {"opacity", 5},
                                  {"volume", nullptr},
                                  {"speed", nullptr},
                                  {"fade", {{"in", 500}, {"curve", ""}}},
                                  {"transform", {{"x", nullptr}, {"y", ""}}}});
  // Array items are cleaned one by one: 500 becomes 100 and -3 becomes 0, while the empty track_id
  // is removed from the first move only.
  run("move_clips",
      Json{{"moves", {{{"to", 500}, {"track_id", ""}}, {{"to", -3}, {"track_id", "v1"}}}}});

  // Both calls must have been recorded before seen is indexed below.
  ASSERT_EQ(seen.size(), 2u);
  // A declared-nullable null survives; a free-form object is passed through untouched.
  EXPECT_EQ(seen[0], (Json{{"clip_ids", {"c1"}},
                           {"opacity", 1},
                           {"volume", nullptr},
                           {"fade", {{"in", 100}}},
                           {"transform", {{"x", nullptr}, {"y", ""}}}}));
  EXPECT_EQ(seen[1], (Json{{"moves", {{{"to", 100}}, {{"to", 0}, {"track_id", "v1"}}}}}));
}

TEST_F(DispatchTest, AHandlersFailureBecomesARefusalNamingTheTool) {
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it the exception would leave the handler call itself instead of surfacing when the task is
  // awaited.
  registry.add("add_track", [](Json, ToolContextPtr) -> Task<Json> {
    throw std::runtime_error("boom");
    co_return Json();
  });
  registry.add("add_clips", [](Json, ToolContextPtr) -> Task<Json> {
    // A failure after the handler has awaited something is caught the same way.
    auto later = project::resolvedFuture(project::Unit{}).wait();
    // The awaitable can only be moved, so the named task is handed over with std::move.
    co_await std::move(later);
    throw OpError("entries[0]: media_ref is required");
  });
  registry.add("undo", [](Json, ToolContextPtr) -> Task<Json> {
    // An int is not a std::exception and carries no message, so the refusal falls back to "unknown
    // error".
    throw 42;
    co_return Json();
  });
  EXPECT_EQ(run("add_track", Json::object()), (Json{{"ok", false}, {"error", "add_track: boom"}}));
  EXPECT_EQ(run("add_clips", Json::object()),
            (Json{{"ok", false}, {"error", "add_clips: entries[0]: media_ref is required"}}));
  EXPECT_EQ(run("undo", Json::object()), (Json{{"ok", false}, {"error", "undo: unknown error"}}));
}

TEST_F(DispatchTest, ANameWithoutAHandlerFailsTheRunItself) {
  // This failure is an exception rather than a result with ok false, so the future is kept and its
  // message read with errorOf.
  auto f = h.start(registry.run("add_track", Json::object(), nullptr));
  EXPECT_EQ(h.errorOf(f), "no client tool registered: add_track");
  // Known to the table, yet not registered: has() tells the truth.
  EXPECT_TRUE(toolInfo("add_track").has_value());
  EXPECT_FALSE(registry.has("add_track"));
}

TEST_F(DispatchTest, ASecondRegistrationReplacesTheFirstInPlace) {
  // add() returns the registry, which allows the chain. The third call reuses the first name.
  registry.add("read_file",
               [](Json, ToolContextPtr) -> Task<Json> {
                 co_return Json{{"v", 1}};
               })
      .add("undo",
           [](Json, ToolContextPtr) -> Task<Json> {
             co_return Json{{"v", 2}};
           })
      .add("read_file", [](Json, ToolContextPtr) -> Task<Json> {
        co_return Json{{"v", 3}};
      });
  // The replaced tool keeps its first position and is listed once; the result below comes from its
  // latest handler.
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"read_file", "undo"}));
  EXPECT_EQ(run("read_file", Json{{"path_or_key", "a"}}), (Json{{"v", 3}}));
}

TEST(ToolTable, AgreesWithTheContractOnEveryToolAndEffect) {
  const auto& table = toolTable();
  // The table size is fixed here, and the number of families further down, so adding or removing a
  // tool or family means updating these numbers too.
  EXPECT_EQ(table.size(), 61u);
  std::set<std::string_view> names;
  for (const auto& row : table) {
    // insert() reports false for a name already in the set, which exposes a duplicate row. The set
    // holds views, so the rows must outlive it.
    EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
    EXPECT_EQ(contract::toolEffect(row.name), row.effect) << row.name;
    EXPECT_NE(std::find(toolFamilies().begin(), toolFamilies().end(), row.family),
              toolFamilies().end())
        << row.name;
  }
  // This goes one way only: every snapshot tool needs a row, but a row whose name the snapshot
  // lacks would not fail here.
  for (const auto& tool : contract::snapshotTools()) {
    EXPECT_TRUE(names.count(tool.name)) << "the table lacks " << tool.name;
  }
  EXPECT_EQ(toolFamilies().size(), 17u);
  // Together with the family check on each row, this rules out both a row in an unlisted family
  // and a listed family without tools.
  for (auto family : toolFamilies()) EXPECT_FALSE(familyTools(family).empty()) << family;
  // The vectors are compared in order, so moving a tool within its family fails the test as well.
  EXPECT_EQ(familyTools("project"),
            (std::vector<std::string_view>{"list_projects", "new_project", "open_project",
                                           "rename_project", "duplicate_project",
                                           "get_project_state", "set_project_settings"}));
}

}  // namespace
}  // namespace rk::tools
