// The host's commands through the shared command table: names, argument errors, where the bodies
// run, and the MCP commands end to end with a scripted page.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <thread>

#include "../mcp/mcp_test_support.h"
#include "ipc/ipc.h"
#include "lib/commands/command_table.h"
#include "lib/commands/host_log.h"
#include "lib/commands/serial_loop.h"
#include "lib/commands/setup.h"
#include "mcp/jsonrpc.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_state.h"

namespace rk::host::commands {
namespace {

using namespace std::chrono_literals;

// One command's outcome together with the thread that delivered it, which the threading test
// compares.
struct Answer {
  ipc::CommandResult result;
  std::thread::id thread;

  bool ok() const { return std::holds_alternative<Json>(result); }
  const Json& value() const { return std::get<Json>(result); }
  // A success is spelled out with its value, so a check that expected an error text fails with the
  // value on show.
  std::string error() const {
    return ok() ? "<ok> " + value().dump() : std::get<ipc::CommandError>(result).message;
  }
};

// Registers the host commands on a router of its own, with a serial loop as the main thread and a
// two-thread pool as the runtime. Each test gets a new fixture, so these members start fresh.
class HostCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_app(*managed, std::nullopt);
    HostCommandContext context;
    context.managed = managed;
    // Captures a copy of the shared pointer, so the hub lives at least as long as the emitter.
    context.mcpApp.emit = [events = events](const std::string& name, const Json& payload) {
      events->emit(name, payload);
    };
    context.mcpApp.relayWait = 5s;
    context.mainThread = mainLoop.executor();
    // Captures the fixture itself, so posted work needs the pool to be alive; TearDown joins it
    // before the members are destroyed.
    context.runtime = [this](std::function<void()> work) {
      boost::asio::post(runtime, std::move(work));
    };
    registerHostCommands(router, context);
  }
  void TearDown() override {
    // The server is stopped first and the pool joined after it, while the members that running
    // work may use still exist. The check on running covers tests that left no server behind.
    if (auto state = managed->get<mcp::McpState>(); state && state->running->load())
      mcp::mcp_stop(*state);
    runtime.join();
  }

  // Dispatches and blocks until the answer arrives, with no time limit. Called on the main loop's
  // thread, it would hang for commands that run there.
  Answer call(const std::string& name, Json args = Json::object(), ipc::ChannelSink channel = {}) {
    // Shared so that the callback can be copied, which a promise held by value would prevent.
    auto answer = std::make_shared<std::promise<Answer>>();
    ipc::Call call{name, std::move(args), std::move(channel), 0};
    router.dispatch(std::move(call), [answer](ipc::CommandResult result) {
      // The id is taken inside the callback, so it is the answering thread's and not the caller's.
      answer->set_value(Answer{std::move(result), std::this_thread::get_id()});
    });
    return answer->get_future().get();
  }
  mcp::McpState& state() { return *managed->get<mcp::McpState>(); }

  std::shared_ptr<ManagedState> managed = std::make_shared<ManagedState>();
  std::shared_ptr<ipc::EventHub> events = std::make_shared<ipc::EventHub>();
  ipc::CommandRouter router;
  SerialLoop mainLoop;
  boost::asio::thread_pool runtime{2};
};

// Every listed name must be registered, while a name that differs by one capital gives the not
// found error. The cases then tell three faults apart: a missing key, a wrong type and a number
// out of range.
TEST_F(HostCommands, NamesOutsideTheTableAndArgumentErrors) {
  for (const auto& name : hostCommandNames()) EXPECT_TRUE(router.has(name)) << name;
  EXPECT_EQ(call("Mcp_status").error(), "Command Mcp_status not found");
  EXPECT_EQ(call("get_env").error(), "Command get_env not found");

  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"mcp_start", R"({"port":70000})",
       "invalid args `port` for command `mcp_start`: invalid value: integer `70000`, expected u16"},
      {"mcp_start", R"({"port":"19787"})",
       "invalid args `port` for command `mcp_start`: invalid type: string \"19787\", expected u16"},
      {"mcp_reply", R"({"id":1})",
       "invalid args `payload` for command `mcp_reply`: command mcp_reply missing required key "
       "payload"},
      {"mcp_reply", R"({"payload":{}})",
       "invalid args `id` for command `mcp_reply`: command mcp_reply missing required key id"},
      {"mcp_reply", R"({"id":-1,"payload":{}})",
       "invalid args `id` for command `mcp_reply`: invalid value: integer `-1`, expected u64"},
      {"mcp_set_instructions", R"({"text":null})",
       "invalid args `text` for command `mcp_set_instructions`: invalid type: null, expected a "
       "string"},
      {"mcp_set_instructions", R"([])",
       "invalid args `text` for command `mcp_set_instructions`: command mcp_set_instructions "
       "missing required key text"},
  };
  // 70000 is past the u16 limit of 65535, so it is an invalid value, while the text 19787 is an
  // invalid type. An array in place of an object counts as having no keys.
  for (const auto& c : cases)
    EXPECT_EQ(call(c.name, Json::parse(c.args)).error(), c.error) << c.args;
}

// The probe cases name a path that does not exist, yet the argument fault is what they report, so
// arguments are read before the body touches the disk.
TEST_F(HostCommands, NativeArgumentErrorsInTableOrder) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"kill_process_tree", R"({})",
       "invalid args `pid` for command `kill_process_tree`: command kill_process_tree missing "
       "required key pid"},
      {"kill_process_tree", R"({"pid":"12"})",
       "invalid args `pid` for command `kill_process_tree`: invalid type: string \"12\", expected "
       "u32"},
      {"kill_process_tree", R"({"pid":-1})",
       "invalid args `pid` for command `kill_process_tree`: invalid value: integer `-1`, expected "
       "u32"},
      {"kill_process_tree", R"({"pid":4294967296})",
       "invalid args `pid` for command `kill_process_tree`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"kill_process_tree", R"({"pid":12.5})",
       "invalid args `pid` for command `kill_process_tree`: invalid type: floating point `12.5`, "
       "expected u32"},
      {"commit_file", R"({"from":"/tmp/a"})",
       "invalid args `to` for command `commit_file`: command commit_file missing required key to"},
      {"trash_path", R"({"path":5})",
       "invalid args `path` for command `trash_path`: invalid type: integer `5`, expected a "
       "string"},
      {"probe_media_file", R"({"path":"/nonexistent","headBytes":16})",
       "invalid args `onProgress` for command `probe_media_file`: command probe_media_file missing "
       "required key onProgress"},
      {"probe_media_file", R"({"path":"/nonexistent","headBytes":-1,"onProgress":1})",
       "invalid args `headBytes` for command `probe_media_file`: invalid value: integer `-1`, "
       "expected usize"},
  };
  // 4294967296 is one more than a u32 can hold and counts as an invalid value; 12.5 is refused for
  // its type instead.
  for (const auto& c : cases)
    EXPECT_EQ(call(c.name, Json::parse(c.args)).error(), c.error) << c.args;

  // Extra members are ignored.
  auto removed = call("remove_file", Json{{"path", "/nonexistent/rk-nothing-here"}, {"extra", 1}});
  // Removing a path that does not exist counts as a success.
  EXPECT_TRUE(removed.ok()) << removed.error();
}

TEST_F(HostCommands, InlineCommandsRunOnTheMainLoopTasksOnTheRuntime) {
  std::promise<std::thread::id> mainId;
  // Learns the loop's thread id by running a task on it.
  mainLoop.post([&] { mainId.set_value(std::this_thread::get_id()); });
  auto main = mainId.get_future().get();
  EXPECT_EQ(call("mcp_status").thread, main);
  EXPECT_EQ(call("mcp_reply", Json{{"id", 1}}).thread, main) << "argument errors too";
  {
    // onProgress is missing, so this call fails, and even that error must not be answered on the
    // main loop.
    auto probe = call("probe_media_file", Json{{"path", "/nonexistent"}});
    EXPECT_NE(probe.thread, main);
    EXPECT_FALSE(probe.ok());
  }
}

// Follows one server from stopped to running and back, checking port and running on the way. HTTP
// requests go in at the server's port, come out as events and are answered through mcp_reply.
TEST_F(HostCommands, McpServerCommandsAndARelayAnsweredThroughMcpReply) {
  EXPECT_EQ(call("mcp_status").value().dump(), R"({"port":19787,"running":false})");
  // Port 0 lets the system pick a free port, so the number is read back from the answer.
  Json started = call("mcp_start", Json{{"port", 0}}).value();
  EXPECT_EQ(started.at("running"), true);
  std::uint16_t port = started.at("port");
  // A start while the server runs changes nothing: port 1 is ignored and the present state comes
  // back.
  EXPECT_EQ(call("mcp_start", Json{{"port", 1}}).value(), started);
  EXPECT_EQ(call("mcp_status").value(), started);

  // The scripted page answers every relayed request through the command table.
  events->subscribe([this](const std::string& name, const Json& payload) {
    if (name != mcp::MCP_REQUEST_EVENT) return;
    Json reply = payload.at("method") == "tools/list"
                     ? Json{{"tools", Json::array({Json{{"name", "add_text"}}})}}
                     : Json(nullptr);
    // Goes to the router directly and drops the answer, because call would block the thread that
    // delivers the event.
    router.dispatch(
        ipc::Call{"mcp_reply", Json{{"id", payload.at("id")}, {"payload", reply}}, {}, 0},
        [](ipc::CommandResult) {});
  });
  EXPECT_TRUE(call("mcp_set_instructions", Json{{"text", "Edit carefully."}}).value().is_null());

  auto post = [port](const std::string& body) {
    return mcp::testing::parseAnswer(
        mcp::testing::httpExchange(port, mcp::testing::postRequest(body)));
  };
  // The scripted page has just null for this method, so the text must be the one stored by
  // mcp_set_instructions.
  EXPECT_EQ(post(R"({"id":1,"method":"initialize"})").json().at("result").at("instructions"),
            "Edit carefully.");
  EXPECT_EQ(post(R"({"id":2,"method":"tools/list"})").body,
            R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"name":"add_text"}]}})");
  EXPECT_EQ(post(R"({"id":3,"method":"tools/call","params":{"name":"x"}})").body,
            R"({"id":3,"jsonrpc":"2.0","result":null})")
      << "a null payload is handed on";

  // The port of the last run stays in the status after the stop.
  Json stopped = call("mcp_stop").value();
  EXPECT_EQ(stopped.dump(), R"({"port":)" + std::to_string(port) + R"(,"running":false})");
  EXPECT_EQ(call("mcp_status").value(), stopped);
}

TEST_F(HostCommands, AnAbsentOrNullPortMeansTheDefaultPort) {
  // Both forms must act alike: no port key at all, and a port that is null.
  for (Json args : {Json::object(), Json{{"port", nullptr}}}) {
    Answer answer = call("mcp_start", args);
    // Either it bound 19787, or 19787 is taken on this machine: both name the default port.
    if (answer.ok()) {
      EXPECT_EQ(answer.value().dump(), R"({"port":19787,"running":true})");
      call("mcp_stop");
    } else {
      // rfind with position 0 tests for a prefix, since the system's reason that follows can vary.
      EXPECT_EQ(answer.error().rfind("could not bind 127.0.0.1:19787: ", 0), 0u) << answer.error();
      EXPECT_EQ(call("mcp_status").value().at("running"), false);
    }
    // The port stays held by the stopping accept thread for a moment.
    for (int i = 0; i < 100; ++i) {
      int fd = mcp::testing::connectTo(19787);
      // A failed connection means that nothing listens there any more. The wait is at most 100
      // steps of 10 ms, about a second, so that the second round can bind.
      if (fd < 0) break;
      ::close(fd);
      std::this_thread::sleep_for(10ms);
    }
  }
}

// The text false keeps the server off, while no setting or true starts it. A failed start returns
// false and leaves a log record.
TEST(McpOnLaunch, StartsUnlessSwitchedOffAndLogsAFailure) {
  std::vector<log::Record> records;
  log::setLogger([&](const log::Record& record) { records.push_back(record); });
  ManagedState managed;
  setup_app(managed, std::nullopt);
  auto state = managed.get<mcp::McpState>();
  mcp::McpApp app;
  app.emit = [](const std::string&, const Json&) {};

  EXPECT_FALSE(startMcpOnLaunch(app, managed, std::string("false"), 0));
  EXPECT_FALSE(state->running->load());

  EXPECT_TRUE(startMcpOnLaunch(app, managed, std::nullopt, 0));
  // The start asked for port 0, so the port really bound is read from the state and used for the
  // clash below.
  std::uint16_t port = static_cast<std::uint16_t>(state->port->load());

  // A second server state cannot bind the port the first one holds: logged, not thrown.
  ManagedState other;
  setup_app(other, std::nullopt);
  EXPECT_FALSE(startMcpOnLaunch(app, other, std::string("true"), port));
  // Stops the test here if the list is empty, as records[0] would not exist. A single record also
  // shows that the two earlier calls logged nothing.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].target, "reelkite_lib");
  // 98 is Linux's number for this error, so the expected text belongs to that platform.
  EXPECT_EQ(records[0].message,
            "could not start the MCP server: could not bind 127.0.0.1:" + std::to_string(port) +
                ": Address already in use (os error 98)");
  // The first state holds the one running server; the start on the other state failed.
  mcp::mcp_stop(*state);
  // The logger refers to the local records, so it is removed before they are destroyed.
  log::clearLogger();
}

}  // namespace
}  // namespace rk::host::commands
