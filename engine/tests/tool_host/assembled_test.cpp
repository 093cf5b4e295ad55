// The tool runtime as the program assembles it: the project layer and the tool layer on one
// engine, driven through the commands a UI sends. Opening a project through the route warms its
// tool host; leaving the project drops it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include "app/engine.h"
#include "contract/snapshot.h"
#include "lib/local_fs.h"
#include "project/open_documents.h"
#include "projects/assembly.h"
#include "tools/host/editor_context.h"
#include "tools/index/layer.h"

namespace rk::tools {
namespace {

namespace fsys = std::filesystem;

// Drives an engine carrying both the project layer and the tool layer through its command router,
// and checks host lifetime, run cancellation, argument bounds and the editor context. A test sends
// a named command with JSON arguments from its own thread and waits on a future for the reply.
// State that the commands change is read through callOnEditor, and effects that may trail the
// reply are polled with eventually. The constructor assembles both layers and adds its stub tool
// before starting the engine; the destructor stops the engine before it deletes the data folder.
class AssembledToolsTest : public ::testing::Test {
 protected:
  AssembledToolsTest() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Fixtures within one process reuse the path, so it is emptied here as well as in the
    // destructor.
    dataHome = fsys::temp_directory_path() / ("rk_tools_assembled_" + std::to_string(::getpid()));
    fsys::remove_all(dataHome);
    fsys::create_directories(dataHome);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);

    // XDG_DATA_HOME already names the temporary folder at this point, so a lookup made during
    // assembly finds it. Both layers share this one file system object.
    auto fs = std::make_shared<LocalFs>();
    projectLayer = projects::assembleProjectLayer(engine, fs);
    ToolLayerOptions options;
    options.fs = fs;
    // Passed by address, so a contract set later on the fixture's own catalog is the one the
    // registry checks against.
    options.contract = &catalog;
    toolLayer = assembleToolLayer(engine, std::move(options));
    // A job tool that waits for its signal, standing in for the transcription family.
    toolLayer->registry->add("get_transcript", [](Json, ToolContextPtr ctx) -> Task<Json> {
      auto ex = co_await asio::this_coro::executor;
      asio::steady_timer timer(ex);
      // Without an abort this loop never ends, so a run stays in flight for as long as a test
      // needs it. Awaiting the timer gives the executor back between checks, and a cancel is
      // noticed about 5 ms later.
      while (!ctx->aborted()) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
      }
      // A cancelled run still answers with a result, so resultOf returns this object instead of
      // throwing.
      co_return Json{{"ok", false}, {"error", "cancelled"}};
    });
    engine.start();
  }
  ~AssembledToolsTest() override {
    // Stopping comes first because running work could still use the resolver or the data folder.
    // The resolver is then emptied so that it does not carry over into the next fixture.
    engine.stop();
    project::setOpenDocumentResolver({});
    fsys::remove_all(dataHome);
  }

  // Returns without waiting, which lets a test keep two runs in flight. The promise is shared with
  // the callback because the reply may arrive after this function has returned.
  std::future<ipc::CommandResult> send(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    auto reply = promise->get_future();
    engine.router().dispatch(ipc::Call{name, std::move(args), {}, 1},
                             [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    return reply;
  }
  // Consumes the future, so each reply can be read once. A command error is rethrown with its
  // message, which errorOf turns back into text; a refusal with ok false is an ordinary result and
  // is returned.
  static Json resultOf(std::future<ipc::CommandResult>& reply, const std::string& what) {
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready) << what;
    auto result = reply.get();
    if (auto* error = std::get_if<ipc::CommandError>(&result))
      throw std::runtime_error(error->message);
    return std::get<Json>(result);
  }
  Json call(const std::string& name, Json args = Json::object()) {
    auto reply = send(name, std::move(args));
    return resultOf(reply, name);
  }
  // An empty string means the command succeeded, so a test expecting a failure has to compare with
  // the exact message.
  std::string errorOf(const std::string& name, Json args) {
    try {
      call(name, std::move(args));
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // Whether the project has a cached host whose build has finished.
  bool hostReady(const std::string& id) {
    return callOnEditor(engine.editor(),
                        [id] {
                          auto host = toolHostCache()->find(id);
                          // A failed build also counts as ready, so failure has to be ruled out
                          // separately.
                          return host && host->ready().ready() && !host->ready().failed();
                        })
        .get();
  }
  // True as soon as the cache holds a host, even while it is still building; hostReady is the
  // stricter check.
  bool hostCached(const std::string& id) {
    return callOnEditor(engine.editor(), [id] { return toolHostCache()->find(id) != nullptr; })
        .get();
  }
  // Tries up to 600 times with 10 ms between tries, so it gives up after roughly 6 seconds plus
  // the time the predicate takes. It returns at the first success.
  template <class Pred>
  bool eventually(Pred pred) {
    for (int i = 0; i < 600; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Members are destroyed in reverse order: both layers go before the catalog and the engine they
  // were given. The catalog also needs the engine built first, since it takes the editor's
  // executor.
  fsys::path dataHome;
  Engine engine;
  // The program's catalog, here one whose service never answers.
  contract::ToolContract catalog{engine.editor().executor(),
                                 []() -> Task<Json> { throw std::runtime_error("Not signed in."); },
                                 [](const std::string&) {}};
  std::unique_ptr<projects::ProjectLayer> projectLayer;
  std::unique_ptr<ToolLayer> toolLayer;
};

TEST_F(AssembledToolsTest, OpeningAProjectWarmsItsHostAndLeavingItDropsIt) {
  const std::string id = textOf(call("project_create", Json{{"name", "Assembled"}}), "id");
  EXPECT_FALSE(hostCached(id));
  // Creating the project cached no host; entering its route does. The build may outlast the reply,
  // hence the polling.
  call("route_set", Json{{"route", "/p/" + id}});
  EXPECT_TRUE(eventually([&] { return hostReady(id); }));

  const Json state = call(
      "tool_run", Json{{"projectId", id}, {"name", "get_project_state"}, {"args", Json::object()}});
  EXPECT_EQ(state["ok"], true) << state.dump();
  EXPECT_EQ(state["name"], "Assembled");
  // Refusals are results; only an unknown tool fails the command.
  EXPECT_EQ(call("tool_run",
                 Json{{"projectId", id}, {"name", "get_project_state"}, {"args", Json::array()}}),
            (Json{{"ok", false}, {"error", "get_project_state: arguments must be an object."}}));
  EXPECT_EQ(errorOf("tool_run",
                    Json{{"projectId", id}, {"name", "no_such_tool"}, {"args", Json::object()}}),
            "no client tool registered: no_such_tool");
  // A missing projectId is a command error rather than a result with ok false, even though the
  // tool named here exists.
  EXPECT_EQ(errorOf("tool_run", Json{{"name", "list_projects"}}), "projectId is required.");

  call("route_set", Json{{"route", "/"}});
  EXPECT_TRUE(eventually([&] { return !hostCached(id); }));
}

TEST_F(AssembledToolsTest, CancellingOneRunLeavesAnotherRunningAndClosingStopsIt) {
  const std::string id = textOf(call("project_create", Json{{"name", "Runs"}}), "id");
  call("route_set", Json{{"route", "/p/" + id}});
  // Neither reply is awaited, so the two runs overlap. One runId is a string and the other a
  // number, and both forms are accepted.
  auto first =
      send("tool_run", Json{{"projectId", id}, {"name", "get_transcript"}, {"runId", "r1"}});
  auto second = send("tool_run", Json{{"projectId", id}, {"name", "get_transcript"}, {"runId", 2}});
  // Both runs must be registered before the next steps, or the duplicate check and the cancel
  // could get there ahead of them.
  EXPECT_TRUE(eventually([&] {
    return callOnEditor(engine.editor(), [this] { return toolLayer->runs->size(); }).get() == 2;
  }));
  EXPECT_EQ(
      errorOf("tool_run", Json{{"projectId", id}, {"name", "get_transcript"}, {"runId", "r1"}}),
      "a tool run with this runId is already running.");

  // The answer tells whether a run with this id was found to cancel.
  EXPECT_EQ(call("tool_cancel", Json{{"runId", "r1"}}), (Json{{"cancelled", true}}));
  EXPECT_EQ(resultOf(first, "first"), (Json{{"ok", false}, {"error", "cancelled"}}));
  // The stub looks for an abort every 5 ms, so a cancel that leaked into this run would end it
  // well within 100 ms.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // The first run has already replied and is no longer registered, so cancelling it again answers
  // false instead of failing.
  EXPECT_EQ(call("tool_cancel", Json{{"runId", "r1"}}), (Json{{"cancelled", false}}));

  // Leaving the project closes its job scope, which stops the other run.
  call("route_set", Json{{"route", "/"}});
  EXPECT_EQ(resultOf(second, "second"), (Json{{"ok", false}, {"error", "cancelled"}}));
}

TEST_F(AssembledToolsTest, EveryCallIsCheckedAgainstTheProgramsCatalogLoadedOrNot) {
  for (const auto& tool : contract::snapshotTools()) {
    EXPECT_TRUE(toolLayer->registry->has(tool.name)) << tool.name;
  }
  const std::string id = textOf(call("project_create", Json{{"name", "Bounds"}}), "id");
  call("route_set", Json{{"route", "/p/" + id}});
  ASSERT_TRUE(eventually([&] { return hostReady(id); }));
  // Gives null when the track has no z, and the whole reply as a string when the track is absent,
  // so a failed comparison prints the timeline that was found.
  auto zOf = [&](const std::string& track) {
    const Json timeline = call(
        "tool_run", Json{{"projectId", id}, {"name", "get_timeline"}, {"args", Json::object()}});
    for (const auto& t : timeline["timeline"]["tracks"]) {
      if (t.value("id", "") == track) return t.value("z", Json());
    }
    return Json(timeline.dump());
  };
  // Sends the same empty kind and z of 500 each time, so a different stored z can only come from
  // the catalog in force.
  auto addTrack = [&](const std::string& track) {
    const Json added = call("tool_run", Json{{"projectId", id},
                                             {"name", "add_track"},
                                             {"args", {{"id", track}, {"kind", ""}, {"z", 500}}}});
    EXPECT_EQ(added.value("ok", false), true) << added.dump();
  };

  // The catalog failed to load: the build's snapshot still strips the placeholder and bounds z.
  addTrack("v_before");
  // The 500 that was sent is clamped to the snapshot's maximum of 99.
  EXPECT_EQ(zOf("v_before"), 99);

  // The catalog the registry checks against is the one given: a load is seen at once.
  callOnEditor(engine.editor(), [this] {
    catalog.setContract(
        {{"version", "2.3.0"},
         {"tools",
          {{{"name", "add_track"},
            {"parameters",
             {{"type", "object"},
              {"properties",
               {{"id", {{"type", "string"}}},
                {"kind", {{"type", "string"}}},
                {"z", {{"type", "integer"}, {"minimum", 0}, {"maximum", 7}}}}}}}}}}});
  }).get();
  addTrack("v_after");
  // The same 500 now meets the loaded maximum of 7.
  EXPECT_EQ(zOf("v_after"), 7);
  call("route_set", Json{{"route", "/"}});
}

TEST_F(AssembledToolsTest, TheEditorContextIsTheLatestSnapshotPushed) {
  call("editor_context_set", Json{{"playheadFrame", 42},
                                  {"selectedClipIds", {"c1", "c2"}},
                                  {"selectedRange", {{"startFrame", 10}, {"endFrame", 20}}},
                                  {"selectedGap", nullptr}});
  const Json seen =
      callOnEditor(engine.editor(), [] { return getEditorContextSnapshot().toJson(); }).get();
  EXPECT_EQ(seen, (Json{{"playheadFrame", 42},
                        {"selectedClipIds", {"c1", "c2"}},
                        {"selectedRange", {{"startFrame", 10}, {"endFrame", 20}}},
                        {"selectedGap", nullptr}}));
  // A push replaces the whole snapshot instead of merging: the clip ids and range sent before are
  // not kept, and absent fields become an empty array or null.
  call("editor_context_set", Json{{"playheadFrame", nullptr}});
  EXPECT_EQ(callOnEditor(engine.editor(), [] { return getEditorContextSnapshot().toJson(); }).get(),
            (Json{{"playheadFrame", nullptr},
                  {"selectedClipIds", Json::array()},
                  {"selectedRange", nullptr},
                  {"selectedGap", nullptr}}));
}

}  // namespace
}  // namespace rk::tools
