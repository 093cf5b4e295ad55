// The window's close guard with the real engine behind it: a page that answers keeps the close in
// its hands; no page, a silent page, or a second unanswered request close through the engine.
#include "shell/close_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rk::host {
namespace {

using namespace std::chrono_literals;

class CloseGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.start();
    events.push_back("");  // keeps indexes readable in failures
    engine.events().subscribe([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu);
      events.push_back(name == "route_changed" ? "route " + textOf(payload, "route") : name);
    });
    guard = WindowCloseGuard::install(
        engine, [this] { ended.fetch_add(1); }, CloseGuardTiming{150ms, 2'000ms});
  }

  void TearDown() override {
    guard.reset();
    engine.stop();
  }

  Json call(const std::string& name, Json args = Json::object(), std::uint64_t session = 0) {
    std::promise<ipc::CommandResult> reply;
    auto answer = reply.get_future();
    engine.router().dispatch(ipc::Call{name, std::move(args), {}, session},
                             [&reply](ipc::CommandResult r) { reply.set_value(std::move(r)); });
    auto result = answer.get();
    if (auto* json = std::get_if<Json>(&result)) return *json;
    return Json{{"error", std::get<ipc::CommandError>(result).message}};
  }

  void attachPage() { call("app_attach", Json::object(), 7); }

  bool endsWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ended.load() > 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return ended.load() > 0;
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return events;
  }

  Engine engine;
  std::shared_ptr<WindowCloseGuard> guard;
  std::atomic<int> ended{0};
  std::mutex mu;
  std::vector<std::string> events;
};

TEST_F(CloseGuardTest, WithNoPageAttachedClosesThroughTheEngineAtOnce) {
  call("route_set", Json{{"route", "/p/abc_123456"}});
  guard->requestClose();
  ASSERT_TRUE(endsWithin(100ms));
  const auto names = seen();
  EXPECT_EQ(names.back(), "route /");
  EXPECT_EQ(std::count(names.begin(), names.end(), "window_close_requested"), 0);
}

TEST_F(CloseGuardTest, APageThatAnswersDecidesWhenTheProgramEnds) {
  attachPage();
  guard->requestClose();
  call("window_close_hold");
  std::this_thread::sleep_for(400ms);  // well past the answer time
  EXPECT_EQ(ended.load(), 0);
  EXPECT_EQ(seen().back(), "window_close_requested");

  call("window_close");
  ASSERT_TRUE(endsWithin(500ms));
  // The page already closed its project; the guard does not route anywhere itself.
  EXPECT_EQ(seen().back(), "window_close_requested");
  call("window_close");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ended.load(), 1) << "the program ends once";
}

TEST_F(CloseGuardTest, ASilentPageIsClosedWithoutItAfterTheAnswerTime) {
  attachPage();
  call("route_set", Json{{"route", "/p/abc_123456"}});
  const auto start = std::chrono::steady_clock::now();
  call("window_request_close");
  ASSERT_TRUE(endsWithin(2'000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
  EXPECT_EQ(seen().back(), "route /");
}

TEST_F(CloseGuardTest, ASecondRequestWhileTheFirstIsUnansweredClosesAtOnce) {
  attachPage();
  guard->requestClose();
  std::this_thread::sleep_for(20ms);
  guard->requestClose();
  ASSERT_TRUE(endsWithin(100ms));
}

TEST_F(CloseGuardTest, AnAnsweredRequestIsAskedAgainOnTheNextClick) {
  attachPage();
  guard->requestClose();
  call("window_close_hold");
  guard->requestClose();  // the page is showing its question; it is asked again, not overruled
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ended.load(), 0);
  const auto names = seen();
  EXPECT_EQ(std::count(names.begin(), names.end(), "window_close_requested"), 2);
  // That second request goes unanswered: the guard ends the program after the answer time.
  ASSERT_TRUE(endsWithin(1'000ms));
}

}  // namespace
}  // namespace rk::host
