// The JSON-RPC dispatcher and relay, called directly as a connection thread would call it.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "mcp/compact_json.h"
#include "mcp/jsonrpc.h"

namespace rk::mcp {
namespace {

using namespace std::chrono_literals;

// Records every emitted event and lets a test answer relayed requests.
struct Bridge {
  // Guards events, because emit runs on whichever thread is relaying while the test's own thread
  // reads the list.
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> events;
  // Optional hook, run on the emitting thread after the event has been recorded, so it finishes
  // before the relay gets control back from emit.
  std::function<void(const std::string&, const Json&)> onEvent;
  McpState state;
  McpApp app;

  Bridge() {
    // Upper bound for a relay that nobody answers; the time-out test shortens it so as not to sit
    // through five seconds.
    app.relayWait = 5s;
    // The lambda holds this, so a Bridge has to stay where it was built for as long as app can
    // emit.
    app.emit = [this](const std::string& name, const Json& payload) {
      {
        std::lock_guard lock(mu);
        events.emplace_back(name, payload);
      }
      // Called after the inner block has released mu, so a hook may call seen() without
      // deadlocking on the same mutex.
      if (onEvent) onEvent(name, payload);
    };
  }
  // Returns a copy, so a test can look through the events without the lock while relays go on
  // adding more.
  std::vector<std::pair<std::string, Json>> seen() {
    std::lock_guard lock(mu);
    return events;
  }
  // Waits until a request event has been emitted and answers its internal id.
  std::uint64_t awaitRequest(std::size_t index = 0) {
    // Polls 500 times with 5 ms between looks, at least 2.5 s in total, and takes the lock anew
    // each time so that emit can get in.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(mu);
        std::size_t count = 0;
        for (const auto& [name, payload] : events) {
          // The name is tested first, so count advances on request events alone: index 1 means the
          // second request, even if a cancel event was recorded in between.
          if (name == MCP_REQUEST_EVENT && count++ == index)
            return payload.at("id").get<std::uint64_t>();
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    // This failure does not end the test; the caller goes on with id 0.
    ADD_FAILURE() << "no request was relayed";
    return 0;
  }
  // Runs on the calling thread and blocks until a relayed request is answered, cancelled or timed
  // out. Tests that must act in the meantime therefore call it through std::async. A notification
  // gives an empty optional.
  std::optional<Json> handle(const Json& message, const std::string& session = "tavro-0") {
    return handle_jsonrpc(app, state, message, session);
  }
  // The marker for an absent response is not JSON, so it cannot be mistaken for a serialized
  // answer.
  std::string handleText(const Json& message, const std::string& session = "tavro-0") {
    auto response = handle(message, session);
    return response ? dumpSorted(*response) : "<none>";
  }
};

// Free-form objects are written in name order; a tool's schemas keep the order they were built
// or served in, at every level, so manage_project's properties read action, id, name, aspect, fps.
TEST(CompactJson, SchemasKeepTheirOrderAndEverythingElseIsSorted) {
  // The properties are deliberately out of name order: sorting would move aspect in front of id,
  // and type in front of properties would become type last. The tool itself is sorted, which puts
  // inputSchema before name in the expected text.
  Json tool = Json::parse(R"({"name":"manage_project","inputSchema":{"type":"object",
    "properties":{"action":{"type":"string"},"id":{"type":"string"},"name":{"type":"string"},
    "aspect":{"type":"string"},"fps":{"type":"number"}},"required":["action"]}})");
  Json response = {{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"tools", Json::array({tool})}}}};
  EXPECT_EQ(dumpSorted(response),
            R"({"id":7,"jsonrpc":"2.0","result":{"tools":[{"inputSchema":{"type":"object",)"
            R"("properties":{"action":{"type":"string"},"id":{"type":"string"},)"
            R"("name":{"type":"string"},"aspect":{"type":"string"},"fps":{"type":"number"}},)"
            R"("required":["action"]},"name":"manage_project"}]}})");
  // With no schema involved, sorting reaches every depth, including objects inside arrays, and the
  // accented letter is written as raw UTF-8 rather than as an escape.
  EXPECT_EQ(dumpSorted(Json::parse(R"({"b":{"z":1,"a":[{"y":"é","x":1.5}]},"a":null})")),
            "{\"a\":null,\"b\":{\"a\":[{\"x\":1.5,\"y\":\"é\"}],\"z\":1}}");
}

TEST(McpDispatcher, AnswersTheProtocolsOwnMethods) {
  Bridge bridge;
  EXPECT_EQ(bridge.handleText(Json::parse(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")),
            R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(bridge.handleText(Json::parse(R"({"id":2,"method":"prompts/list"})")),
            R"({"id":2,"jsonrpc":"2.0","result":{"prompts":[]}})");
  EXPECT_EQ(bridge.handleText(Json::parse(R"({"id":3,"method":"resources/list"})")),
            R"({"id":3,"jsonrpc":"2.0","result":{"resources":[]}})");

  // The instructions go through dump() so that they carry the same JSON quoting and escapes as in
  // the response.
  std::string expectedInitialize =
      R"({"id":"a","jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":true}},)"
      R"("instructions":)" +
      Json(DEFAULT_INSTRUCTIONS).dump() +
      R"(,"protocolVersion":"2025-06-18","serverInfo":{"name":"reelkite","version":"0.12.1"}}})";
  // The client asks for protocol version 1999-01-01 and is answered with 2025-06-18: the requested
  // version is not echoed.
  EXPECT_EQ(bridge.handleText(Json::parse(
                R"({"id":"a","method":"initialize","params":{"protocolVersion":"1999-01-01"}})")),
            expectedInitialize);
  // Pins the length in bytes, so any edit of the default text that changes its size has to be
  // matched here.
  EXPECT_EQ(std::string(DEFAULT_INSTRUCTIONS).size(), 336u);
  EXPECT_TRUE(bridge.seen().empty()) << "nothing of this is relayed";
}

TEST(McpDispatcher, InstructionsOverrideReplacesTheDefaultEvenWhenEmpty) {
  Bridge bridge;
  // Sends a new initialize on each call, which shows that an override takes effect for the next
  // request without rebuilding the state.
  auto instructions = [&] {
    return bridge.handle(Json::parse(R"({"id":1,"method":"initialize"})"))
        ->at("result")
        .at("instructions");
  };
  mcp_set_instructions(bridge.state, "Use the tools.");
  EXPECT_EQ(instructions(), "Use the tools.");
  mcp_set_instructions(bridge.state, "");
  EXPECT_EQ(instructions(), "");
}

TEST(McpDispatcher, UnknownMethodsAndIdsOfEveryType) {
  Bridge bridge;
  struct Case {
    const char* message;
    const char* answer;
  } cases[] = {
      {R"({"id":1,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"ping "})",
       R"({"error":{"code":-32601,"message":"method not found: ping "},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1})",
       R"({"error":{"code":-32601,"message":"method not found: "},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":7})",
       R"({"error":{"code":-32601,"message":"method not found: "},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":9,"method":"notifications/cancelled","params":{"requestId":1}})",
       R"({"error":{"code":-32601,"message":"method not found: notifications/cancelled"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"x","method":"ping"})", R"({"id":"x","jsonrpc":"2.0","result":{}})"},
      {R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":[1,{"b":1,"a":2}],"method":"ping"})",
       R"({"id":[1,{"a":2,"b":1}],"jsonrpc":"2.0","result":{}})"},
  };
  // Method names match exactly, by case and trailing space. A missing or non-text method is
  // reported as an empty name. An id that is present but null still makes the message a request,
  // and a cancellation that carries an id is refused as an unknown method.
  for (const auto& c : cases)
    EXPECT_EQ(bridge.handleText(Json::parse(c.message)), c.answer) << c.message;
}

// The absent id is what decides: even tools/call and initialize go unanswered without one.
// Messages that are not objects at all get the same silence.
TEST(McpDispatcher, NotificationsAreNeverAnsweredNorRelayed) {
  Bridge bridge;
  for (const char* message :
       {R"({"method":"tools/call","params":{"name":"x"}})", R"({"method":"initialize"})",
        R"({"method":"notifications/initialized"})", R"(5)", R"("text")", R"(null)"}) {
    EXPECT_FALSE(bridge.handle(Json::parse(message))) << message;
  }
  EXPECT_TRUE(bridge.seen().empty());
}

TEST(McpRelay, ToolsAreRelayedAndThePagesAnswerComesBackUnchanged) {
  Bridge bridge;
  bridge.onEvent = [&](const std::string& name, const Json& payload) {
    if (name != MCP_REQUEST_EVENT) return;
    Json answer;
    if (payload.at("method") == "tools/list") {
      answer = Json::parse(R"({"tools":[{"name":"split_clip","inputSchema":{"type":"object"}}]})");
    } else {
      // Sends the params back as the result, so the test can see from the answer what reached the
      // page.
      answer = Json{{"echo", payload.at("params")}};
    }
    // The page answers from another thread, as the editor thread would.
    std::thread([&bridge, id = payload.at("id").get<std::uint64_t>(), answer] {
      mcp_reply(bridge.state, id, answer);
    }).detach();
  };

  // Blocks here until the detached thread's mcp_reply delivers the answer for this request's
  // internal id.
  auto list = bridge.handle(Json::parse(R"({"id":1,"method":"tools/list"})"));
  EXPECT_EQ(
      dumpSorted(*list),
      R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"inputSchema":{"type":"object"},"name":"split_clip"}]}})");
  auto call = bridge.handle(Json::parse(R"({"id":2,"method":"tools/call","params":null})"));
  EXPECT_EQ(dumpSorted(*call), R"({"id":2,"jsonrpc":"2.0","result":{"echo":null}})");

  auto events = bridge.seen();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "tavro://mcp-request");
  EXPECT_EQ(events[0].second.at("method"), "tools/list");
  EXPECT_EQ(events[0].second.at("params"), Json::object()) << "absent params travel as {}";
  EXPECT_TRUE(events[1].second.at("params").is_null()) << "null params stay null";
  // The internal ids grow from one relay to the next; they are separate from the ids 1 and 2 that
  // the client chose.
  EXPECT_LT(events[0].second.at("id").get<std::uint64_t>(),
            events[1].second.at("id").get<std::uint64_t>());
  // Nothing outlives a relay.
  EXPECT_TRUE(*bridge.state.pending->with([](auto& m) { return m.empty(); }));
  EXPECT_TRUE(*bridge.state.cancel_keys->with([](auto& m) { return m.empty(); }));
}

// A text under __mcpError turns into a JSON-RPC error with code -32603. The number 5 under the
// same key, an array and null all pass through as ordinary results.
TEST(McpRelay, ErrorMarkersOnlyWhenTheMarkerIsText) {
  struct Case {
    const char* payload;
    const char* answer;
  } cases[] = {
      {R"({"__mcpError":"no project is open"})",
       R"({"error":{"code":-32603,"message":"no project is open"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"__mcpError":5})", R"({"id":1,"jsonrpc":"2.0","result":{"__mcpError":5}})"},
      {R"([1,2])", R"({"id":1,"jsonrpc":"2.0","result":[1,2]})"},
      {R"(null)", R"({"id":1,"jsonrpc":"2.0","result":null})"},
  };
  for (const auto& c : cases) {
    Bridge bridge;
    bridge.onEvent = [&](const std::string& name, const Json& payload) {
      // Replies from inside emit, before the relay has begun to wait. This works only if the slot
      // is registered ahead of the emission; otherwise the reply would be dropped and the request
      // would time out.
      if (name == MCP_REQUEST_EVENT)
        mcp_reply(bridge.state, payload.at("id"), Json::parse(c.payload));
    };
    EXPECT_EQ(bridge.handleText(Json::parse(R"({"id":1,"method":"tools/call"})")), c.answer);
  }
}

TEST(McpRelay, TimeOutAnswersTheEditorErrorAndDropsTheLateReply) {
  Bridge bridge;
  bridge.app.relayWait = 100ms;
  EXPECT_EQ(
      bridge.handleText(Json::parse(R"({"id":4,"method":"tools/list"})")),
      R"j({"error":{"code":-32603,"message":"the editor did not respond (is a project open?)"},"id":4,"jsonrpc":"2.0"})j");
  auto events = bridge.seen();
  ASSERT_EQ(events.size(), 1u) << "a time-out emits no cancel event";
  // The late reply finds no slot and is dropped quietly.
  mcp_reply(bridge.state, events[0].second.at("id"), Json::object());
  // Checked after the late reply, so it also shows that mcp_reply does not create a slot for an id
  // it cannot find.
  EXPECT_TRUE(*bridge.state.pending->with([](auto& m) { return m.empty(); }));
}

TEST(McpRelay, AFailedEmissionIsAnsweredAndWithdrawn) {
  Bridge bridge;
  // Replaces the recording emit altogether; the exception's text ends up after "emit failed: " in
  // the answer.
  bridge.app.emit = [](const std::string&, const Json&) { throw std::runtime_error("no window"); };
  EXPECT_EQ(
      bridge.handleText(Json::parse(R"({"id":1,"method":"tools/list"})")),
      R"({"error":{"code":-32603,"message":"emit failed: no window"},"id":1,"jsonrpc":"2.0"})");
  // Slot and cancel key are both registered before the emission, so the failure path has to remove
  // both or they would stay behind for good.
  EXPECT_TRUE(*bridge.state.pending->with([](auto& m) { return m.empty(); }));
  EXPECT_TRUE(*bridge.state.cancel_keys->with([](auto& m) { return m.empty(); }));
}

TEST(McpRelay, CancellationAnswersTheCancelledResultAndTellsThePage) {
  Bridge bridge;
  // Needs its own thread, since the call returns only once the cancellation below has reached it.
  auto pending = std::async(std::launch::async, [&] {
    return bridge.handleText(
        Json::parse(R"({"id":5,"method":"tools/call","params":{"name":"export"}})"), "tavro-7");
  });
  // The cancel key is in place before the event goes out, so once the event is seen a cancellation
  // can find the request.
  std::uint64_t internalId = bridge.awaitRequest();

  // Cancellations that do not name this request of this session change nothing.
  bridge.handle(Json::parse(R"({"method":"notifications/cancelled","params":{"requestId":"5"}})"),
                "tavro-7");
  bridge.handle(Json::parse(R"({"method":"notifications/cancelled","params":{"requestId":5}})"),
                "tavro-8");
  bridge.handle(Json::parse(R"({"method":"notifications/cancelled","params":{}})"), "tavro-7");
  // Still waiting after the text "5" instead of the number 5, the right id from another session,
  // and params without a requestId.
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);

  EXPECT_FALSE(bridge.handle(
      Json::parse(
          R"({"method":"notifications/cancelled","params":{"requestId":5,"reason":"user"}})"),
      "tavro-7"));
  // A cancelled call is answered with a normal result flagged isError, not with a JSON-RPC error
  // object.
  EXPECT_EQ(
      pending.get(),
      R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"cancelled by the client","type":"text"}],"isError":true}})");
  auto events = bridge.seen();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "tavro://mcp-cancel");
  // The page is told the internal id, the one it received with the request, and not the client's
  // id 5.
  EXPECT_EQ(events[1].second, (Json{{"id", internalId}}));

  // A reply after the cancellation, and a second cancellation, find nothing.
  mcp_reply(bridge.state, internalId, Json::object());
  bridge.handle(Json::parse(R"({"method":"notifications/cancelled","params":{"requestId":5}})"),
                "tavro-7");
  EXPECT_EQ(bridge.seen().size(), 2u);
}

TEST(McpRelay, SameIdTwiceInOneSessionTheLaterOwnsTheCancelKey) {
  Bridge bridge;
  bridge.app.relayWait = 2s;
  auto first = std::async(std::launch::async, [&] {
    return bridge.handle(Json::parse(R"({"id":1,"method":"tools/call"})"));
  });
  // Waiting for the first event fixes the order: the first relay holds the cancel key before the
  // second one registers and takes it over.
  std::uint64_t firstId = bridge.awaitRequest(0);
  auto second = std::async(std::launch::async, [&] {
    return bridge.handle(Json::parse(R"({"id":1,"method":"tools/call"})"));
  });
  bridge.awaitRequest(1);
  bridge.handle(Json::parse(R"({"method":"notifications/cancelled","params":{"requestId":1}})"));
  // The cancellation reached the second call, while the first is still waiting for its reply.
  EXPECT_EQ(second.get()->at("result").at("isError"), true);
  // The later relay removed the key on its way out: the earlier one can no longer be cancelled.
  bridge.handle(Json::parse(R"({"method":"notifications/cancelled","params":{"requestId":1}})"));
  // Replies are matched by internal id and not by cancel key, so the first call can still be
  // completed normally.
  mcp_reply(bridge.state, firstId, Json{{"done", true}});
  EXPECT_EQ(first.get()->at("result"), (Json{{"done", true}}));
}

TEST(McpRelay, APoisonedLockAnswersBridgePoisoned) {
  Bridge bridge;
  try {
    // An exception that leaves the callback poisons the lock; it is caught here so that the test
    // can go on with the poisoned state.
    bridge.state.cancel_keys->with([](auto&) { throw std::runtime_error("thread died"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(bridge.handleText(Json::parse(R"({"id":1,"method":"tools/list"})")),
            R"({"error":{"code":-32603,"message":"bridge poisoned"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_TRUE(*bridge.state.pending->with([](auto& m) { return m.empty(); })) << "slot withdrawn";
  // The cancel key is registered after the slot and before the emission, so a failure at that step
  // leaves nothing for the page to see.
  EXPECT_TRUE(bridge.seen().empty());

  try {
    bridge.state.instructions->with([](auto&) { throw std::runtime_error("thread died"); });
  } catch (const std::runtime_error&) {
  }
  // Setting the text on a poisoned lock is ignored without an exception, and initialize then falls
  // back to the default instead of failing.
  mcp_set_instructions(bridge.state, "dropped");
  EXPECT_EQ(bridge.handle(Json::parse(R"({"id":1,"method":"initialize"})"))
                ->at("result")
                .at("instructions"),
            DEFAULT_INSTRUCTIONS);
}

}  // namespace
}  // namespace rk::mcp
