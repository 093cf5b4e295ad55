// Starting, stopping and querying the server, and what a stop leaves running.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "mcp/jsonrpc.h"
#include "mcp_test_support.h"

namespace rk::mcp {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// Waits until nothing listens on the port any more (the accept thread has let go of it).
bool waitUntilReleased(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    int fd = testing::connectTo(port);
    if (fd < 0) return true;
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(McpServerLifecycle, StartStatusStopAndRestart) {
  TestServer server;
  EXPECT_EQ(mcp_status(server.state).dump(), R"({"port":19787,"running":false})");

  Json started = mcp_start(server.app, server.state, 0);
  std::uint16_t port = started.at("port");
  EXPECT_NE(port, 0) << "the port the system chose is the one reported";
  EXPECT_EQ(started.at("running"), true);
  EXPECT_EQ(mcp_status(server.state), started);
  EXPECT_EQ(mcp_start(server.app, server.state, 1), started) << "a running server ignores the port";
  server.port = port;
  EXPECT_EQ(server.post(R"({"id":1,"method":"ping"})").status, 200);

  server.post(R"({"id":1,"method":"initialize"})");
  EXPECT_EQ(mcp_stop(server.state).dump(),
            R"({"port":)" + std::to_string(port) + R"(,"running":false})");
  EXPECT_TRUE(*server.state.sessions->with([](auto& s) { return s.empty(); }));
  EXPECT_FALSE(*server.state.listener->with([](auto& cell) { return cell.has_value(); }));
  ASSERT_TRUE(waitUntilReleased(port));

  // A stopped server's port can be taken again; numbers go on from the shared counter.
  auto counter = server.state.counter->load();
  EXPECT_EQ(mcp_start(server.app, server.state, port).at("port"), port);
  auto session = server.post(R"({"id":1,"method":"initialize"})").header("Mcp-Session-Id");
  EXPECT_EQ(*session, "tavro-" + std::to_string(counter));

  // Stopping twice still answers the stored port.
  mcp_stop(server.state);
  EXPECT_EQ(mcp_stop(server.state).at("port"), port);
}

TEST(McpServerLifecycle, AStopFollowedAtOnceByAStartElsewhereLeavesNothingOnTheOldPort) {
  TestServer server;
  const std::string ping = testing::postRequest(R"({"id":1,"method":"ping"})");
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    const auto first = static_cast<std::uint16_t>(mcp_start(server.app, server.state, 0)["port"]);
    mcp_stop(server.state);
    const auto second = static_cast<std::uint16_t>(mcp_start(server.app, server.state, 0)["port"]);
    ASSERT_NE(first, second);
    // The old port answers nothing at all: refused, or closed without a byte.
    const std::string old = testing::httpExchange(first, ping);
    EXPECT_TRUE(old == "<connect failed>" || old.empty()) << old.substr(0, 40);
    EXPECT_EQ(testing::parseAnswer(testing::httpExchange(second, ping)).status, 200);
    mcp_stop(server.state);
  }
}

TEST(McpServerLifecycle, BindFailureLeavesTheServerStopped) {
  TestServer holder;
  holder.start();
  TestServer second;
  try {
    mcp_start(second.app, second.state, holder.port);
    FAIL() << "bound a port another server listens on";
  } catch (const McpStartError& e) {
    EXPECT_EQ(std::string(e.what()), "could not bind 127.0.0.1:" + std::to_string(holder.port) +
                                         ": Address already in use (os error 98)");
  }
  EXPECT_EQ(mcp_status(second.state).dump(), R"({"port":19787,"running":false})");
}

TEST(McpServerLifecycle, ARelayInFlightIsStillAnsweredAfterAStop) {
  TestServer server;
  std::promise<std::uint64_t> relayed;
  server.events->subscribe([&](const std::string& name, const Json& payload) {
    if (name == MCP_REQUEST_EVENT) relayed.set_value(payload.at("id"));
  });
  server.start();
  auto answer = std::async(std::launch::async,
                           [&] { return server.post(R"({"id":3,"method":"tools/list"})"); });
  std::uint64_t id = relayed.get_future().get();
  mcp_stop(server.state);
  mcp_reply(server.state, id, Json{{"tools", Json::array()}});
  auto http = answer.get();
  EXPECT_EQ(http.status, 200);
  EXPECT_EQ(http.body, R"({"id":3,"jsonrpc":"2.0","result":{"tools":[]}})");
  EXPECT_TRUE(waitUntilReleased(server.port));
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Waits until the server has taken in `count` connections (their threads are reading them).
bool waitForConnections(const TestServer& server, std::size_t count) {
  for (int i = 0; i < 500 && server.state.connections->size() < count; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return server.state.connections->size() == count;
}

// The cap counts every connection being served, whichever run of the server took it in: switching
// the server off and on while they are still being read makes no room for as many again. Each
// costs the process one descriptor.
TEST(McpServerLifecycle, TheCapHoldsAcrossAStopAndAStartAndAConnectionHoldsOneDescriptor) {
  TestServer server;
  server.app.maxConnections = 8;
  server.start();
  const std::string ping = testing::postRequest(R"({"id":1,"method":"ping"})");
  const std::size_t before = openDescriptors();
  std::vector<int> held;
  for (std::size_t i = 0; i < server.app.maxConnections; ++i) {
    held.push_back(testing::connectTo(server.port));
    ::send(held.back(), ping.data(), ping.size() - 1, MSG_NOSIGNAL);  // all but its last byte
  }
  ASSERT_TRUE(waitForConnections(server, held.size()));
  EXPECT_EQ(openDescriptors() - before, 2 * held.size()) << "the test's end and the server's one";

  mcp_stop(server.state);
  server.start();
  const int over = testing::connectTo(server.port);
  EXPECT_EQ(testing::parseAnswer(testing::readToEnd(over)).status, 503);
  ::close(over);

  // The stopped run's connections are still served; as one ends, its place is free again.
  ::send(held[0], ping.data() + ping.size() - 1, 1, MSG_NOSIGNAL);
  EXPECT_EQ(testing::parseAnswer(testing::readToEnd(held[0])).status, 200);
  testing::HttpAnswer served;
  for (int i = 0; i < 50 && served.status != 200; ++i) {
    served = server.post(R"({"id":2,"method":"ping"})");
    if (served.status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(served.status, 200);
  for (int fd : held) ::close(fd);
}

// A batch whose connection is cut (the program's end cuts every connection still served) runs no
// further message: nobody can read its answers, and the end would otherwise wait for them all.
TEST(McpServerLifecycle, ABatchRunsNoFurtherMessageOnceItsConnectionIsCut) {
  TestServer server;
  std::atomic<int> relayed{0};
  server.events->subscribe([&](const std::string& name, const Json& payload) {
    if (name != MCP_REQUEST_EVENT) return;
    if (relayed.fetch_add(1) + 1 == 5) server.state.connections->cut();
    mcp_reply(server.state, payload.at("id"), Json{{"tools", Json::array()}});
  });
  server.start();
  Json batch = Json::array();
  for (int i = 0; i < 20; ++i) batch.push_back(Json{{"id", i}, {"method", "tools/list"}});
  EXPECT_EQ(testing::httpExchange(server.port, testing::postRequest(batch.dump())), "");
  ASSERT_TRUE(server.state.connections->waitUntilEmpty(std::chrono::seconds(20)));
  EXPECT_EQ(relayed.load(), 5);
}

// The server's side of a connection ended (a close or a reset), rather than the client's wait
// running out on a connection still held open.
bool endedByServer(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) continue;
    return n == 0 || errno == ECONNRESET;
  }
}

// The program's end: a call waiting for the page is answered that the editor is closing, every
// other connection still being served is cut, whatever it was doing (reading a request that never
// completes, or idle), and the threads serving them have left before it returns; nothing is
// relayed from then on.
TEST(McpServerLifecycle, TheProgramsEndCutsEveryConnectionAndWaitsForItsThreads) {
  // Waits far longer than the test: a shutdown that waited them out would not return in time.
  TestServer server(std::chrono::seconds(120), std::chrono::seconds(120));
  std::atomic<int> relayed{0};
  server.events->subscribe([&](const std::string& name, const Json&) {
    if (name == MCP_REQUEST_EVENT) relayed.fetch_add(1);
  });
  server.start();
  const std::string list = testing::postRequest(R"({"id":1,"method":"tools/list"})");
  std::vector<int> waiting, partial, silent;
  for (int i = 0; i < 8; ++i) {
    waiting.push_back(testing::connectTo(server.port));
    ::send(waiting.back(), list.data(), list.size(), MSG_NOSIGNAL);
    partial.push_back(testing::connectTo(server.port));
    ::send(partial.back(), list.data(), list.size() - 1, MSG_NOSIGNAL);
    silent.push_back(testing::connectTo(server.port));
  }
  for (int i = 0; i < 500 && (relayed.load() < 8 || server.state.connections->size() < 24); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(relayed.load(), 8);
  ASSERT_EQ(server.state.connections->size(), 24u);

  EXPECT_TRUE(mcp_shutdown(server.state, std::chrono::seconds(20)));
  EXPECT_EQ(server.state.connections->size(), 0u);
  EXPECT_FALSE(server.state.running->load());
  EXPECT_TRUE(*server.state.pending->with([](auto& pending) { return pending.empty(); }));

  // A request completed now reaches nobody, and a relay asked for now answers at once.
  for (int fd : waiting) {
    const auto answer = testing::parseAnswer(testing::readToEnd(fd));
    ::close(fd);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.json()["error"]["message"], EDITOR_CLOSING);
  }
  for (int fd : partial) ::send(fd, list.data() + list.size() - 1, 1, MSG_NOSIGNAL);
  for (const auto& group : {partial, silent}) {
    for (int fd : group) {
      EXPECT_TRUE(endedByServer(fd));
      ::close(fd);
    }
  }
  const auto late = handle_jsonrpc(server.app, server.state,
                                   Json{{"id", 9}, {"method", "tools/call"}}, "tavro-0");
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ((*late)["error"]["message"], EDITOR_CLOSING);
  EXPECT_EQ(relayed.load(), 8);
  EXPECT_TRUE(waitUntilReleased(server.port));
}

}  // namespace
}  // namespace rk::mcp
