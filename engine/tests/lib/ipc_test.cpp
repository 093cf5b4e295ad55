/*
 * Exercises command dispatch by name and event fan-out, along with the JSON text framed for a
 * reply and for an event. Handlers and listeners must run before dispatch or emit returns, because
 * the tests read their captured locals straight afterwards without waiting.
 */
#include "ipc/ipc.h"

#include <gtest/gtest.h>

namespace rk::ipc {
namespace {

TEST(CommandRouter, DispatchesByNameAndRefusesUnknownNames) {
  CommandRouter router;
  router.add("echo", [](Call call, Responder respond) { respond(call.args); });
  CommandResult got;
  router.dispatch({"echo", Json{{"a", 1}}, {}}, [&](CommandResult r) { got = std::move(r); });
  EXPECT_EQ(std::get<Json>(got), (Json{{"a", 1}}));
  router.dispatch({"nope", Json::object(), {}}, [&](CommandResult r) { got = std::move(r); });
  EXPECT_EQ(std::get<CommandError>(got).message, "Command nope not found");
  // got still holds the error from the refused dispatch. The comparison is on dumped text, so key
  // order counts as well as content.
  EXPECT_EQ(replyFrame(7, got).dump(),
            R"({"id":7,"error":{"message":"Command nope not found","expected":false}})");
}

TEST(EventHub, DeliversToEveryListenerInOrderUntilUnsubscribed) {
  EventHub hub;
  std::vector<std::string> seen;
  auto a = hub.subscribe([&](const std::string& n, const Json&) { seen.push_back("a:" + n); });
  hub.subscribe([&](const std::string& n, const Json&) { seen.push_back("b:" + n); });
  hub.emit("one", nullptr);
  hub.unsubscribe(a);
  hub.emit("two", nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:one", "b:one", "b:two"}));
  EXPECT_EQ(eventFrame("two", Json{{"x", 1}}).dump(), R"({"event":"two","payload":{"x":1}})");
}

}  // namespace
}  // namespace rk::ipc
