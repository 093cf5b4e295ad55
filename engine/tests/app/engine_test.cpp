/*
 * Drives an engine through its command router as a transport would, and checks session counting,
 * the route rules and the order of shutdown; the project id rule is also tested directly. `call`
 * sends a command and blocks until its reply, and `resultOf` unwraps a successful one. Where order
 * matters, `logged` writes the reply into the same list that the event listener fills, so both can
 * be compared as one sequence of frames.
 */
#include "app/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "app/route.h"

namespace rk {
namespace {

using namespace std::chrono_literals;

// Dispatches one command like a transport would and waits for its reply.
ipc::CommandResult call(Engine& engine, const std::string& name, Json args = Json::object(),
                        std::uint64_t session = 0) {
  // Shared with the callback, which may still be inside `set_value` when this function returns.
  auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
  auto future = promise->get_future();
  engine.router().dispatch({name, std::move(args), {}, session},
                           [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
  EXPECT_EQ(future.wait_for(5s), std::future_status::ready) << name;
  return future.get();
}

// An error reply fails the test with its message and yields null, where a plain `std::get` would
// throw and hide the sentence.
Json resultOf(const ipc::CommandResult& r) {
  if (const auto* error = std::get_if<ipc::CommandError>(&r)) {
    ADD_FAILURE() << error->message;
    return nullptr;
  }
  return std::get<Json>(r);
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Listening begins before the engine starts, so the log holds whatever start-up itself sends.
    // The exact comparisons of the log therefore also show that start-up adds no event of its own
    // ahead of the command's.
    engine.events().subscribe([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu);
      log.push_back(ipc::eventFrame(name, payload).dump());
    });
    engine.start();
  }

  // Records replies into the same log as events so their order can be checked.
  void logged(const std::string& name, Json args, std::uint64_t session) {
    auto done = std::make_shared<std::promise<void>>();
    engine.router().dispatch({name, std::move(args), {}, session},
                             [this, done](ipc::CommandResult r) {
                               {
                                 std::lock_guard lock(mu);
                                 // The frame id is fixed at 1, which is why the expected replies
                                 // below all carry "id":1.
                                 log.push_back(ipc::replyFrame(1, r).dump());
                               }
                               // Fulfilled only after the reply is in the log, so the caller finds
                               // it there as soon as the wait ends.
                               done->set_value();
                             });
    ASSERT_EQ(done->get_future().wait_for(5s), std::future_status::ready);
  }

  Engine engine{Engine::Options{"0.12.1", 2}};
  std::mutex mu;
  std::vector<std::string> log;
};

TEST_F(EngineTest, AttachSendsStateBeforeItsReplyAndCountsSessions) {
  logged("app_attach", Json::object(), 11);
  EXPECT_EQ(log,
            (std::vector<std::string>{R"({"event":"route_changed","payload":{"route":"/"}})",
                                      R"({"id":1,"result":{"route":"/","version":"0.12.1"}})"}));

  call(engine, "app_attach", Json::object(), 12);
  call(engine, "app_attach", Json::object(), 12);  // a second attach of one session counts once
  call(engine, "app_attach", Json::object(), 0);   // in-process callers are no session
  // Sessions 11 and 12 make two; the repeated attach of 12 and the one with session 0 add nothing.
  EXPECT_EQ(resultOf(call(engine, "app_status")), (Json{{"attached", 2}, {"route", "/"}}));

  engine.sessionClosed(11);
  EXPECT_EQ(resultOf(call(engine, "app_status"))["attached"], 1);
  engine.sessionClosed(99);  // a session that never attached changes nothing
  EXPECT_EQ(resultOf(call(engine, "app_status"))["attached"], 1);
}

TEST_F(EngineTest, RouteSetAcceptsOnlyPagesOfTheEditor) {
  logged("route_set", Json{{"route", "/p/my_film_3fa9c1"}}, 5);
  EXPECT_EQ(log, (std::vector<std::string>{
                     R"({"event":"route_changed","payload":{"route":"/p/my_film_3fa9c1"}})",
                     R"({"id":1,"result":{"route":"/p/my_film_3fa9c1"}})"}));
  EXPECT_EQ(resultOf(call(engine, "route_get")), (Json{{"route", "/p/my_film_3fa9c1"}}));

  // Covers an empty id, path traversal both plain and percent-encoded, capitals, a nested path,
  // reserved device names, an unknown page, an empty route, an id of 65 characters (one over the
  // limit) and values that are not strings.
  const std::vector<Json> refused = {
      "/p/",    "/p/../x", "/p/..%2Fetc", "/p/My_Film", "/p/a/b",
      "/p/con", "/p/lpt1", "/settings",   "",           std::string("/p/") + std::string(65, 'a'),
      42,       nullptr};
  for (const auto& route : refused) {
    auto r = call(engine, "route_set", Json{{"route", route}});
    const auto* error = std::get_if<ipc::CommandError>(&r);
    ASSERT_NE(error, nullptr) << route.dump();
    // A malformed route counts as a foreseen refusal, and that holds for the number and the null
    // as well as for bad text.
    EXPECT_TRUE(error->expected);
  }
  auto missing = call(engine, "route_set", Json::object());
  EXPECT_TRUE(std::holds_alternative<ipc::CommandError>(missing));
  // Refusals leave the route where it was.
  EXPECT_EQ(resultOf(call(engine, "route_get"))["route"], "/p/my_film_3fa9c1");

  // The start page is accepted without a project id, and `app_status` must report the same route
  // that `route_set` stored.
  EXPECT_EQ(resultOf(call(engine, "route_set", Json{{"route", "/"}}))["route"], "/");
  EXPECT_EQ(resultOf(call(engine, "app_status"))["route"], "/");
}

TEST(EngineStop, StopStepsRunOnTheEditorWhileThePoolsStillWork) {
  // A step that needs the worker pool (as an export's clean-up does) still finishes during stop.
  Engine engine{Engine::Options{"0.12.1", 2}};
  engine.start();
  std::vector<std::string> order;
  // Steps run in the order they were added, each to its end before the next: this one suspends
  // while the pool works, yet its answer is logged ahead of the second step's line.
  engine.addStopStep([&]() -> Task<void> {
    order.push_back(engine.editor().isCurrent() ? "first on the editor" : "first elsewhere");
    auto onPool = engine.workers().offload([] { return 1; });
    order.push_back(co_await std::move(onPool) == 1 ? "pool answered" : "pool failed");
  });
  engine.addStopStep([&]() -> Task<void> {
    // The shutdown signal is already raised by the time this step runs, so clean-up that passes
    // that signal on to its own work would find it aborted.
    order.push_back(engine.shutdownSignal().aborted() ? "second, after the shutdown signal"
                                                      : "second, before it");
    co_return;
  });
  engine.stop();
  // `stop` returns only after the steps have finished, so the list is complete here.
  EXPECT_EQ(order, (std::vector<std::string>{"first on the editor", "pool answered",
                                             "second, after the shutdown signal"}));
  engine.stop();  // the destructor stops again: the steps do not run twice
  EXPECT_EQ(order.size(), 3u);
}

TEST(Route, ProjectIdRule) {
  EXPECT_TRUE(app::isRouteProjectId("project_00ab12"));
  // 64 characters is the longest id allowed; the route test above refuses 65.
  EXPECT_TRUE(app::isRouteProjectId(std::string(64, 'z')));
  EXPECT_TRUE(app::isRouteProjectId("com10"));  // only com0..com9 are reserved
  // Refused for its capitals, while the lower-case spelling on the next line is refused as a
  // reserved name.
  EXPECT_FALSE(app::isRouteProjectId("COM1"));
  EXPECT_FALSE(app::isRouteProjectId("com1"));
  EXPECT_FALSE(app::isRouteProjectId("nul"));
  EXPECT_FALSE(app::isRouteProjectId("a.b"));
  EXPECT_FALSE(app::isRouteProjectId("é"));
}

}  // namespace
}  // namespace rk
