// The bridge as the host drives it: relay events in, mcp_reply out, on a real engine with the
// program's project wiring and the live catalog from the fake cloud service. The tool host is
// scripted here; the program's own runs in the end-to-end test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "../api/test_support.h"
#include "api/client.h"
#include "fake-cloud/fake_cloud.h"
#include "lib/local_fs.h"
#include "mcp/init.h"
#include "mcp/instructions.h"
#include "mcp/result.h"
#include "mcp/tool_list.h"
#include "project/open_documents.h"
#include "projects/assembly.h"

namespace rk::bridge {
namespace {

namespace fsys = std::filesystem;

// A tool host with a few scripted tools; `hold` runs until its signal is raised.
class ScriptedHost : public BridgeToolHost {
 public:
  // The body holds a co_return, so it is a coroutine: the throw reaches whoever awaits ready(),
  // not the plain call that creates the task.
  Task<void> ready() override {
    if (!readyFailure.empty()) throw std::runtime_error(readyFailure);
    co_return;
  }
  // Keep these names in step with the branches in run(): a name listed here without a branch there
  // answers like `echo`.
  bool has(const std::string& name) const override {
    return name == "echo" || name == "refuse" || name == "plain" || name == "hold";
  }
  // Name and arguments come by value because they must live in the coroutine frame across the
  // waits below. The run is recorded before any wait, so runCount() can tell a test that a `hold`
  // is already under way.
  Task<Json> run(std::string name, Json args, AbortSignalPtr signal) override {
    {
      // The lock ends with this block, before any co_await, so the mutex is not held while the
      // coroutine is suspended.
      std::lock_guard lock(mu);
      runs.push_back({name, args});
    }
    if (name == "refuse") co_return Json{{"ok", false}, {"error", "refuse: pick a clip first."}};
    // A bare JSON string rather than an object, to show that such a result reaches the agent as
    // plain text without JSON quotes.
    if (name == "plain") co_return Json("just text");
    if (name == "hold") {
      // The signal is polled every 10 ms on the coroutine's own executor. Awaiting the timer gives
      // the thread back between polls, so two holds, a cancel and other editor work can
      // interleave.
      asio::steady_timer timer(co_await asio::this_coro::executor);
      while (!signal->aborted()) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(asio::use_awaitable);
      }
      // Counted before the answer is returned, so a test that has received the reply already reads
      // the new count.
      aborted.fetch_add(1);
      // The signal's reason is passed on, which lets a test check the words the cancel gave it.
      co_return Json{{"ok", false}, {"error", "hold: " + signal->reason()}};
    }
    co_return Json{{"ok", true}, {"args", args}};
  }

  std::size_t runCount() {
    std::lock_guard lock(mu);
    return runs.size();
  }

  // Not guarded by `mu`: set it only while no call is in flight. Empty means the host is ready.
  std::string readyFailure;
  std::atomic<int> aborted{0};
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> runs;
};

// A free function with shared pointers by value: the frame owns the bridge and the promise until
// the answer is set, even if the caller's copies have gone.
Task<void> fetchInstructions(std::shared_ptr<McpBridge> bridge,
                             std::shared_ptr<std::promise<std::string>> out) {
  out->set_value(co_await bridge->instructions());
}

// Marks a project active in the registry without the editor, as open_project, new_project and
// duplicate_project do.
Task<void> markActive(projects::ProjectsStore* store, std::string id,
                      std::shared_ptr<std::promise<void>> done) {
  // The promise is set after the store has finished, so a test that waits on it sees the new mark
  // in the registry.
  co_await store->open(id);
  done->set_value();
}

// Requests go out from the test thread as engine events, and the answers come back through router
// commands that store them under `mu` and wake `arrived`. A test therefore blocks in waitReply()
// while the editor works, and looks at editor state through onEditor() rather than directly.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    // The white space around the instructions is deliberate: the tests expect the bridge to
    // compose its text from the trimmed "Edit with care."
    fake.control({{"reset", true}, {"instructions", "\n  Edit with care.  \n"}});
    // The process id keeps test processes that run side by side apart. Tests in one process share
    // the name, so the folder is emptied before each.
    dataHome = fsys::temp_directory_path() / ("rk_bridge_" + std::to_string(::getpid()));
    fsys::remove_all(dataHome);
    fsys::create_directories(dataHome);
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);

    // The host's two answer commands, as the command table registers them.
    engine.router().add("mcp_reply", [this](ipc::Call call, ipc::Responder respond) {
      {
        std::lock_guard lock(mu);
        replies[call.args["id"].get<std::uint64_t>()] = call.args["payload"];
      }
      arrived.notify_all();
      respond(Json());
    });
    engine.router().add("mcp_set_instructions", [this](ipc::Call call, ipc::Responder respond) {
      {
        std::lock_guard lock(mu);
        pushed.push_back(call.args["text"].get<std::string>());
      }
      arrived.notify_all();
      respond(Json());
    });
    engine.start();
    // The program's own documents, with a final save that can be made to fail.
    layer = projects::assembleProjectLayer(
        engine, fs, {},
        [failSave = failSave, holdSave = holdSave](project::ProjectChildren& children) {
          // Stands in for the transcript's save: it waits while holdSave is set, then reports
          // success unless failSave is set at that moment. The captured flags live in the stored
          // function, not in the coroutine frame, so that function must stay in place while a save
          // runs.
          children.saveTranscript = [failSave, holdSave](project::ChildContext) -> Task<bool> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            while (holdSave->load()) {
              timer.expires_after(std::chrono::milliseconds(5));
              co_await timer.async_wait(asio::use_awaitable);
            }
            co_return !failSave->load();
          };
        });
    // Keeps the routes in the order they were announced, so a test can tell one navigation from
    // two, or from none.
    engine.events().subscribe([this](const std::string& name, const Json& payload) {
      if (name != "route_changed") return;
      std::lock_guard lock(mu);
      routes.push_back(payload["route"].get<std::string>());
    });
    bridge = makeMcpBridge(
        engine, McpBridgeParts{layer->area, &contract, [this] { return client.instructions(); },
                               [this](const std::string& id) {
                                 // The same scripted host serves whichever project is asked for,
                                 // so the recorded id is what shows where a call was sent.
                                 std::lock_guard lock(mu);
                                 hostsOpened.push_back(id);
                                 return host;
                               },
                               documentWait});
  }
  ~BridgeTest() override {
    // The engine stops first because its handlers use this fixture's members, and the folder goes
    // last, when the engine no longer runs. The resolver is set through a free function and not
    // owned by the fixture, so it is cleared by hand.
    engine.stop();
    project::setOpenDocumentResolver({});
    fsys::remove_all(dataHome);
  }

  // Runs while the members are still being initialised, for `client`. It may rely on `fake`, which
  // is declared earlier, but not on members declared after `client`.
  api::ApiClientOptions clientOptions() {
    api::ApiClientOptions options;
    options.apiBase = [this] { return fake.base(); };
    options.clock = std::make_shared<rk::test::FakeClock>();
    return options;
  }

  // Returns without waiting for the answer, so a test can have several requests in flight or act
  // while one runs. Pair it with waitReply().
  std::uint64_t send(const std::string& method, Json params) {
    const std::uint64_t id = nextId++;
    engine.events().emit(REQUEST_EVENT, Json{{"id", id}, {"method", method}, {"params", params}});
    return id;
  }
  // The predicate looks in the map before sleeping, so a reply that came before this call is found
  // at once. After 20 seconds without one the test is marked failed and null is returned.
  Json waitReply(std::uint64_t id) {
    std::unique_lock lock(mu);
    const bool came =
        arrived.wait_for(lock, std::chrono::seconds(20), [&] { return replies.count(id) > 0; });
    EXPECT_TRUE(came) << "no reply for request " << id;
    return came ? replies[id] : Json();
  }
  Json request(const std::string& method, Json params = Json::object()) {
    return waitReply(send(method, std::move(params)));
  }
  Json call(const std::string& name, Json args = Json::object()) {
    return request("tools/call", Json{{"name", name}, {"arguments", std::move(args)}});
  }
  // The envelope's text, parsed.
  static Json body(const Json& envelope) {
    // Parsing throws when the text is not JSON, so use body() for structured answers and text()
    // for plain refusals.
    return Json::parse(envelope["content"][0]["text"].get<std::string>());
  }
  static std::string text(const Json& envelope) {
    return envelope["content"][0]["text"].get<std::string>();
  }
  template <class Fn>
  auto onEditor(Fn fn) {
    // Blocks until the function has run on the editor. Don't call it from the editor itself, which
    // would then wait for its own turn.
    return callOnEditor(engine.editor(), std::move(fn)).get();
  }
  std::vector<std::string> takeRoutes() {
    std::lock_guard lock(mu);
    // Empties the list as it reads it: each call returns the routes announced since the last one.
    return std::exchange(routes, {});
  }

  // The order of these members matters. `client` is built from `engine` and the options that read
  // `fake`, and `contract` uses both `engine` and `client`; destruction runs the other way, so the
  // bridge goes before the parts it was given.
  rk::testing::FakeCloud fake;
  fsys::path dataHome;
  Engine engine{Engine::Options{"0.12.1", 2}};
  std::shared_ptr<FsLike> fs = std::make_shared<LocalFs>();
  std::unique_ptr<projects::ProjectLayer> layer;
  api::ApiClient client{engine.workers(), clientOptions()};
  contract::ToolContract contract{engine.editor().executor(), [this] { return client.contract(); },
                                  [](const std::string&) {}};
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
  std::shared_ptr<std::atomic<bool>> failSave = std::make_shared<std::atomic<bool>>(false);
  // While set, a close's final save waits: a navigation away stays in flight.
  std::shared_ptr<std::atomic<bool>> holdSave = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<McpBridge> bridge;

  // Declared after the engine and so destroyed before it, although its handlers use them. The
  // destructor's engine.stop() has to come first for that reason.
  std::mutex mu;
  std::condition_variable arrived;
  std::map<std::uint64_t, Json> replies;
  std::vector<std::string> pushed;
  std::vector<std::string> routes;
  std::vector<std::string> hostsOpened;
  std::uint64_t nextId = 41;
  static constexpr std::chrono::milliseconds documentWait{2000};
};

TEST_F(BridgeTest, StartsOnceListeningForBothEventsAndPushesTheComposedInstructions) {
  // Taken after the fixture's own listeners are in place, so the difference counts just what
  // start() adds: two for the first call and none for the second.
  const std::size_t before = engine.events().listenerCount();
  bridge->start();
  bridge->start();
  EXPECT_EQ(engine.events().listenerCount(), before + 2);
  std::unique_lock lock(mu);
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !pushed.empty(); }));
  // Comparing the whole list also shows that the second start() had not pushed the text again by
  // this point.
  EXPECT_EQ(pushed, std::vector<std::string>{composeInstructions("Edit with care.")});
  // 27 characters: 15 for "Edit with care.", two line breaks and 10 for "# Projects".
  EXPECT_EQ(pushed[0].substr(0, 27), "Edit with care.\n\n# Projects");
}

TEST_F(BridgeTest, InstructionsWithoutTheServiceAreTheTwoSectionsAndAreFetchedAgainNextTime) {
  // One 503 and then normal service: the first fetch falls back to the text without the service's
  // part, and the second reaches the service.
  fake.control(
      {{"faults",
        Json::array({Json{{"route", "/contract/instructions"}, {"status", 503}, {"times", 1}}})}});
  // Each call makes its own promise, since a promise can be set once. The bridge is not started
  // here; its coroutine is spawned straight on the editor's executor.
  auto instructions = [&] {
    auto out = std::make_shared<std::promise<std::string>>();
    auto future = out->get_future();
    asio::co_spawn(engine.editor().executor(), fetchInstructions(bridge, out), asio::detached);
    return future.get();
  };
  EXPECT_EQ(instructions(), composeInstructions(""));
  EXPECT_EQ(instructions(), composeInstructions("Edit with care."));
  fake.control({{"instructions", "changed"}});
  EXPECT_EQ(instructions(), composeInstructions("Edit with care.")) << "kept once fetched";
}

TEST_F(BridgeTest, ListsTheCatalogToolsInCatalogOrderThenManageProject) {
  bridge->start();
  const Json listed = request("tools/list");
  ASSERT_TRUE(listed.contains("tools")) << listed.dump();
  const Json& tools = listed["tools"];
  const auto catalog = onEditor([&] { return contract.allTools(); });
  ASSERT_EQ(tools.size(), catalog.size() + 1);
  // Pins the size of the fake service's catalog. A changed catalog needs this number changed, and
  // with it the 62 in the next test, which is 61 tools plus manage_project.
  ASSERT_EQ(catalog.size(), 61u);
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    EXPECT_EQ(tools[i]["name"], catalog[i].name);
    EXPECT_EQ(tools[i]["description"], catalog[i].description);
    EXPECT_EQ(tools[i]["inputSchema"]["type"], "object");
  }
  // The schema is copied on the editor, so the comparison below does not reach into the contract
  // from the test thread.
  const Json served = onEditor([&] { return *contract.paramSchema("set_clip_properties"); });
  for (const auto& tool : tools) {
    if (tool["name"] == "set_clip_properties") EXPECT_EQ(tool["inputSchema"], served);
  }
  EXPECT_EQ(tools.back(), manageProjectTool());
}

TEST_F(BridgeTest, AFailedStartUpLoadAnswersTheCatalogErrorOnceThenTheNextListingLoads) {
  bridge->start();
  // One failure is scripted. The load spawned below meets it, so by the second listing the service
  // answers again.
  fake.control({{"catalog_failures", 1}});
  // The start-up load fails and nothing retries it.
  onEditor([&] { spawnOnEditor(engine.editor().executor(), contract.loadContract()); });
  const Json first = request("tools/list");
  EXPECT_EQ(first, Json({{"__mcpError",
                          "ReelKite could not load its tool catalog from the server, so no tools "
                          "can be listed. Check the app's connection, then reconnect."}}));
  const Json second = request("tools/list");
  EXPECT_EQ(second["tools"].size(), 62u);

  // With an empty catalog just manage_project is left, which shows that a listing follows the
  // current contract and not the 62 tools listed before.
  onEditor([&] { contract.setContract(Json{{"version", "2.3.0"}, {"tools", Json::array()}}); });
  EXPECT_EQ(request("tools/list"), Json({{"tools", Json::array({manageProjectTool()})}}));
}

TEST_F(BridgeTest, ManageProjectListsCreatesReportsAndOpensProjects) {
  bridge->start();
  EXPECT_EQ(text(call("manage_project", {{"action", "current"}})),
            "{\n  \"active_id\": null,\n  \"hint\": \"no project open — use action='open' or "
            "'create'\"\n}");
  EXPECT_EQ(body(call("manage_project", {{"action", "list"}})),
            Json({{"active_id", nullptr}, {"projects", Json::array()}}));

  // The spaces around the name are there to be trimmed: the project is expected to be called "Cut
  // one".
  const Json created = call("manage_project", {{"action", "create"}, {"name", "  Cut one "}});
  EXPECT_EQ(created["isError"], false);
  const Json made = body(created);
  const std::string first = made["created"].get<std::string>();
  EXPECT_EQ(made, Json({{"created", first}, {"name", "Cut one"}, {"ready", true}}));
  EXPECT_EQ(takeRoutes(), std::vector<std::string>{"/p/" + first});

  const Json second = body(call(
      "manage_project", {{"action", "create"}, {"name", "Wide"}, {"aspect", "16:9"}, {"fps", 25}}));
  const std::string wide = second["created"].get<std::string>();
  EXPECT_EQ(body(call("manage_project", {{"action", "current"}})),
            Json({{"active_id", wide}, {"name", "Wide"}}));
  EXPECT_EQ(body(call("manage_project", {{"action", "list"}})),
            Json({{"active_id", wide},
                  {"projects", Json::array({Json{{"id", wide}, {"name", "Wide"}},
                                            Json{{"id", first}, {"name", "Cut one"}}})}}));

  // Back to the first project; opening the one already shown does not navigate again.
  EXPECT_EQ(body(call("manage_project", {{"action", "open"}, {"id", first}})),
            Json({{"opened", first}, {"ready", true}}));
  // Waits up to 5 seconds (500 times 10 ms) for the editor's route. Giving up is not an error
  // here; the checks that follow decide.
  for (int i = 0; i < 500 && onEditor([&] { return engine.route(); }) != "/p/" + first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Drops the navigations so far, so the empty list checked below speaks for the repeated open
  // alone.
  takeRoutes();
  EXPECT_EQ(body(call("manage_project", {{"action", "open"}, {"id", first}})),
            Json({{"opened", first}, {"ready", true}}));
  EXPECT_TRUE(takeRoutes().empty());
  EXPECT_EQ(body(call("manage_project", {{"action", "current"}}))["active_id"], first);
}

TEST_F(BridgeTest, ManageProjectCanvasAndRateFollowOnlyWhatIsGivenProperly) {
  bridge->start();
  // Creates a project and reads its canvas back from project.json, so the values checked are those
  // on disk when the answer arrives, not those in the reply.
  auto canvasOf = [&](Json args) {
    args["action"] = "create";
    const std::string id = body(call("manage_project", args))["created"].get<std::string>();
    std::ifstream in(dataHome / "ReelKite" / "projects" / id / "internals" / "project.json");
    return Json::parse(in)["settings"]["canvas"];
  };
  // An aspect that is not taken up leaves the canvas at 1080 by 1920 and 30 fps instead of
  // refusing the project.
  EXPECT_EQ(canvasOf({{"name", "a"}, {"aspect", "4:3"}}),
            Json({{"width", 1080}, {"height", 1920}, {"fps", 30}}));
  // Each value stands alone: "1:1" gives 1080 by 1080, while the rate, given as a string, is
  // passed over and stays 30. The next case is the reverse, with a numeric aspect passed over and
  // 24 kept.
  EXPECT_EQ(canvasOf({{"name", "b"}, {"aspect", "1:1"}, {"fps", "25"}}),
            Json({{"width", 1080}, {"height", 1080}, {"fps", 30}}));
  EXPECT_EQ(canvasOf({{"name", "c"}, {"aspect", 0}, {"fps", 24}}),
            Json({{"width", 1080}, {"height", 1920}, {"fps", 24}}));
}

TEST_F(BridgeTest, ManageProjectRefusalsAreErrorEnvelopesWithPlainText) {
  bridge->start();
  // A name of nothing but white space counts as missing. A numeric rate out of range is refused,
  // unlike a rate of the wrong type, which the test above shows being ignored.
  const std::vector<std::pair<Json, std::string>> cases{
      {Json::object(), "unknown action '' — use list, current, open, or create"},
      {{{"action", "rename"}}, "unknown action 'rename' — use list, current, open, or create"},
      {{{"action", "open"}}, "open requires 'id' (from action='list')"},
      {{{"action", "create"}, {"name", " \t "}}, "create requires 'name'"},
      {{{"action", "create"}}, "create requires 'name'"},
      {{{"action", "create"}, {"name", "x"}, {"fps", -5}},
       "create requires 'fps' greater than 0 and at most 240"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(call("manage_project", args), textResult(message, true)) << args.dump();
  }
  // No arguments at all reads as no action.
  EXPECT_EQ(request("tools/call", Json{{"name", "manage_project"}}),
            textResult("unknown action '' — use list, current, open, or create", true));
}

TEST_F(BridgeTest, ARefusedOpenSaysWhyAndCurrentStillNamesTheActiveProject) {
  bridge->start();
  const std::string kept =
      body(call("manage_project", {{"action", "create"}, {"name", "Kept"}}))["created"];
  const std::string other =
      body(call("manage_project", {{"action", "create"}, {"name", "Other"}}))["created"];
  const Json current = Json{{"active_id", other}, {"name", "Other"}};

  // Ids the editor cannot open, one of them outside the project-id alphabet (escaped in the
  // route): an error naming why, never "opened".
  for (const std::string id : {"nosuch", "../x y"}) {
    const Json answer = call("manage_project", {{"action", "open"}, {"id", id}});
    EXPECT_EQ(answer["isError"], true) << answer.dump();
    // rfind with position 0 can match at the very start alone, so this is a "starts with" check.
    EXPECT_EQ(text(answer).rfind("could not open '" + id + "': ", 0), 0u) << text(answer);
    EXPECT_EQ(text(answer).find("moved to another project"), std::string::npos) << text(answer);
    // The test does not fix which project is active after a refusal. It asks, then holds the
    // refusal's text to the same answer.
    const Json now = body(call("manage_project", {{"action", "current"}}));
    // The refusal names where the next call goes.
    const std::string next = now["active_id"].is_string()
                                 ? "Calls now act on project " + now["active_id"].get<std::string>()
                                 : "Calls now act on no project";
    EXPECT_NE(text(answer).find(next), std::string::npos) << text(answer);
    Json listed;
    const Json list = body(call("manage_project", {{"action", "list"}}));
    for (const auto& entry : list["projects"]) {
      if (entry["id"] == now["active_id"]) listed = entry["name"];
    }
    EXPECT_EQ(now["name"], listed) << "the name is the active project's own: " << now.dump();
  }

  // The open project's final save fails: the editor keeps it, and the agent reads that, not a
  // hint to try again.
  call("manage_project", {{"action", "open"}, {"id", other}});
  // Leaving `other` now fails at its final save, so the open of `kept` cannot go ahead.
  failSave->store(true);
  // The second attempt must meet the same explanation, with `other` still current: a first refusal
  // must not let the next open slip past the unsaved project.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Json answer = call("manage_project", {{"action", "open"}, {"id", kept}});
    EXPECT_EQ(answer["isError"], true) << answer.dump();
    EXPECT_NE(text(answer).find("final save of project " + other + " failed"), std::string::npos)
        << text(answer);
    EXPECT_EQ(body(call("manage_project", {{"action", "current"}})), current);
  }
  // With saving mended, the retry lets the pending close finish, so the fixture is not torn down
  // with one outstanding.
  failSave->store(false);
  auto settled = std::make_shared<std::promise<void>>();
  engine.router().dispatch(ipc::Call{"project_close_retry", {{"projectId", other}}, {}, 1},
                           [settled](ipc::CommandResult) { settled->set_value(); });
  EXPECT_EQ(settled->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// After a refused open, calls act on the project the registry marks, which another tool may have
// moved away from the project the agent was editing: the refusal says so, and the next call goes
// exactly there.
TEST_F(BridgeTest, ARefusedOpenNamesTheProjectTheRegistryMarksForTheNextCall) {
  bridge->start();
  const std::string marked =
      body(call("manage_project", {{"action", "create"}, {"name", "Marked"}}))["created"];
  const std::string editing =
      body(call("manage_project", {{"action", "create"}, {"name", "Editing"}}))["created"];
  auto done = std::make_shared<std::promise<void>>();
  // "Editing" was created last and is the one shown. This moves the registry's mark to "Marked"
  // without a navigation, so the two now differ.
  onEditor([&] {
    spawnOnEditor(engine.editor().executor(), markActive(layer->area->store.get(), marked, done));
  });
  ASSERT_EQ(done->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  const Json answer = call("manage_project", {{"action", "open"}, {"id", "nosuch"}});
  EXPECT_EQ(answer["isError"], true);
  EXPECT_NE(text(answer).find("Calls now act on project " + marked + ";"), std::string::npos)
      << text(answer);
  EXPECT_EQ(text(answer).find(editing), std::string::npos) << text(answer);
  call("echo");
  // Taken after the call has been answered: the reply handler needs the same mutex, and holding it
  // earlier would block the answer.
  std::lock_guard lock(mu);
  ASSERT_FALSE(hostsOpened.empty());
  EXPECT_EQ(hostsOpened.back(), marked);
}

// A project the editor refused stays on the route: opening it again tries again, and either says
// why at once or, once its file is mended, opens it.
TEST_F(BridgeTest, OpeningAgainAProjectWhoseOpenWasRefusedTriesTheOpenAgain) {
  bridge->start();
  const std::string broken =
      body(call("manage_project", {{"action", "create"}, {"name", "Broken"}}))["created"];
  // Moves the editor off the project, so the file below is changed while another project is shown.
  call("manage_project", {{"action", "create"}, {"name", "Elsewhere"}});
  const auto timeline = dataHome / "ReelKite" / "projects" / broken / "internals" / "timeline.json";
  std::string saved;
  {
    std::ifstream in(timeline);
    saved.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The temporary stream closes at the end of the statement, so the broken text is in the file
  // before the next open reads it.
  std::ofstream(timeline, std::ios::trunc) << "{ not json";
  // The first refusal leaves the route on this project, so the second attempt checks that a
  // matching route is not taken for an open project.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Json answer = call("manage_project", {{"action", "open"}, {"id", broken}});
    EXPECT_EQ(answer["isError"], true) << "attempt " << attempt << ": " << answer.dump();
    EXPECT_EQ(text(answer).rfind("could not open '" + broken + "': ", 0), 0u) << text(answer);
  }
  std::ofstream(timeline, std::ios::trunc) << saved;
  EXPECT_EQ(body(call("manage_project", {{"action", "open"}, {"id", broken}})),
            Json({{"opened", broken}, {"ready", true}}));
}

// The page navigates to the project an agent's open is going to while that open is still in
// flight: the newer navigation decides, and its refusal (or its open) is the agent's answer, not
// a word about the editor having gone elsewhere.
TEST_F(BridgeTest, AnOpenOvertakenByANavigationToTheSameProjectAnswersWhatThatNavigationFound) {
  bridge->start();
  const std::string target =
      body(call("manage_project", {{"action", "create"}, {"name", "Target"}}))["created"];
  const auto timeline = dataHome / "ReelKite" / "projects" / target / "internals" / "timeline.json";
  std::string saved;
  {
    std::ifstream in(timeline);
    saved.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (const bool broken : {true, false}) {
    SCOPED_TRACE(broken ? "refused" : "opened");
    // Each round starts from a fresh project, because the round before it ended with the route on
    // the target.
    call("manage_project", {{"action", "create"}, {"name", "Left"}});
    std::ofstream(timeline, std::ios::trunc) << (broken ? "{ not json" : saved);
    // Holds the close of "Left", which keeps the agent's open in flight. That is why the open goes
    // out with send(): call() would wait for an answer that cannot come yet.
    holdSave->store(true);
    const auto opening =
        send("tools/call",
             Json{{"name", "manage_project"}, {"arguments", {{"action", "open"}, {"id", target}}}});
    // The agent's navigation is under way (closing the project it leaves) when the page's begins.
    for (int i = 0; i < 500 && onEditor([&] { return layer->area->route->standing().project; }) !=
                                   std::optional<std::string>(target);
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::promise<ipc::CommandResult> navigated;
    ipc::Call go;
    go.name = "route_set";
    go.args = Json{{"route", "/p/" + target}};
    engine.router().dispatch(std::move(go),
                             [&navigated](ipc::CommandResult r) { navigated.set_value(r); });
    // Released once both navigations have been asked for, so the page's is the newer one when the
    // close completes.
    holdSave->store(false);
    const ipc::CommandResult page = navigated.get_future().get();
    // The page's command must fail exactly in the broken round; the agent's answer is then held to
    // the same outcome.
    EXPECT_EQ(std::holds_alternative<ipc::CommandError>(page), broken);
    const Json answer = waitReply(opening);
    if (broken) {
      EXPECT_EQ(answer["isError"], true) << answer.dump();
      EXPECT_EQ(
          text(answer).rfind("could not open '" + target + "': Couldn't open this project", 0), 0u)
          << text(answer);
    } else {
      EXPECT_EQ(answer, textResult(Json{{"opened", target}, {"ready", true}})) << answer.dump();
    }
  }
}

TEST_F(BridgeTest, CatalogToolsNeedAnOpenProjectThenRunThroughItsToolHost) {
  bridge->start();
  // The unknown name gets the same answer as the known one, so the open project is checked before
  // the tool's name.
  for (const char* name : {"echo", "no_such_tool"}) {
    EXPECT_EQ(call(name), textResult(NO_PROJECT_OPEN, true)) << name;
  }
  const std::string id =
      body(call("manage_project", {{"action", "create"}, {"name", "p"}}))["created"];

  EXPECT_EQ(call("echo", {{"x", 1}}), textResult(Json{{"ok", true}, {"args", {{"x", 1}}}}));
  // Null arguments reach the tool as an empty object, unlike the array further down, which is
  // passed through unchanged.
  EXPECT_EQ(request("tools/call", Json{{"name", "echo"}, {"arguments", nullptr}}),
            textResult(Json{{"ok", true}, {"args", Json::object()}}));
  EXPECT_EQ(call("refuse"),
            textResult(Json{{"ok", false}, {"error", "refuse: pick a clip first."}}, true));
  EXPECT_EQ(call("plain"), textResult("just text"));
  EXPECT_EQ(call("no_such_tool"), textResult("unknown tool: no_such_tool", true));
  EXPECT_EQ(request("resources/list"),
            textResult("unsupported bridge method: resources/list", true));
  // Arguments that are no object go to the tool host as they are; it refuses them.
  call("echo", Json::array({1, 2}));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(host->runs.back(), std::make_pair(std::string("echo"), Json::array({1, 2})));
    for (const auto& opened : hostsOpened) EXPECT_EQ(opened, id);
  }

  // From here ready() throws, and its message becomes the whole error text. The last check shows
  // that a call failing this early is still taken off the in-flight list.
  host->readyFailure = "The project's folder could not be read.";
  EXPECT_EQ(call("echo"), textResult("The project's folder could not be read.", true));
  EXPECT_EQ(onEditor([&] { return bridge->inFlightCount(); }), 0u);
}

TEST_F(BridgeTest, ACancelAbortsOnlyItsOwnRunAndEveryRequestIsAnsweredOnce) {
  bridge->start();
  body(call("manage_project", {{"action", "create"}, {"name", "p"}}));
  // Sent without "arguments", and not awaited, so that both runs are in flight together.
  const auto a = send("tools/call", Json{{"name", "hold"}});
  const auto b = send("tools/call", Json{{"name", "hold"}});
  // Both runs are under way before the cancel.
  for (int i = 0; i < 500 && host->runCount() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  engine.events().emit(CANCEL_EVENT, Json{{"id", 999}});  // not in flight: nothing happens
  engine.events().emit(CANCEL_EVENT, Json{{"id", a}});
  EXPECT_EQ(waitReply(a),
            textResult(Json{{"ok", false}, {"error", "hold: cancelled by the client"}}, true));
  // One abort and one call still in flight: the cancel for `a` left `b` running.
  EXPECT_EQ(host->aborted.load(), 1);
  EXPECT_EQ(onEditor([&] { return bridge->inFlightCount(); }), 1u);
  engine.events().emit(CANCEL_EVENT, Json{{"id", b}});
  waitReply(b);
  EXPECT_EQ(host->aborted.load(), 2);
  EXPECT_EQ(onEditor([&] { return bridge->inFlightCount(); }), 0u);
}

// The user leaves the project while an agent's call runs: the agent reads that the project closed,
// not the half-way failure the tool met.
TEST_F(BridgeTest, ACallWhoseProjectClosesUnderItSaysTheProjectClosed) {
  bridge->start();
  const std::string id =
      body(call("manage_project", {{"action", "create"}, {"name", "p"}}))["created"];
  const auto held = send("tools/call", Json{{"name", "hold"}});
  for (int i = 0; i < 500 && host->runCount() < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::promise<void> left;
  ipc::Call leave;
  leave.name = "route_set";
  leave.args = Json{{"route", "/"}};
  engine.router().dispatch(std::move(leave), [&left](ipc::CommandResult) { left.set_value(); });
  // The navigation finishes while the tool is still held, so the project is closed before the run
  // ends.
  left.get_future().wait();
  // `hold` ends on its signal alone, so the cancel is what lets it answer. Its own words are then
  // expected inside the text about the closed project.
  engine.events().emit(CANCEL_EVENT, Json{{"id", held}});
  const Json answer = waitReply(held);
  EXPECT_EQ(answer, textResult(projectClosedText(id, "hold: cancelled by the client"), true));
  EXPECT_EQ(text(answer).rfind("project " + id + " closed while this call ran", 0), 0u);
  // With the project open again, a refusal is the tool's own.
  body(call("manage_project", {{"action", "open"}, {"id", id}}));
  // The wording about a closed project belongs to the call that was running then; later calls get
  // the tool's refusal unchanged.
  EXPECT_EQ(call("refuse"),
            textResult(Json{{"ok", false}, {"error", "refuse: pick a clip first."}}, true));
}

}  // namespace
}  // namespace rk::bridge
