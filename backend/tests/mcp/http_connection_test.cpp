// One request per connection over real sockets: the exact answers, their header order, routing,
// sessions and batches, and the requests that are closed unanswered.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "mcp/jsonrpc.h"
#include "mcp_test_support.h"

namespace rk::mcp {
namespace {

using namespace std::chrono_literals;
using testing::httpExchange;
using testing::parseAnswer;
using testing::postRequest;
using testing::TestServer;

class McpHttp : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  std::string raw(const std::string& request, bool halfClose = false) {
    return httpExchange(server.port, request, halfClose);
  }
  // Looks in the server's own session table, because the answer header proves nothing: an id that
  // was never issued is echoed as well.
  bool sessionHeld(const std::string& id) {
    return *server.state.sessions->with([&](auto& s) { return s.count(id) > 0; });
  }
  TestServer server;
};

TEST_F(McpHttp, FixedAnswersByteForByte) {
  // Builds the answers that carry no session. The two with an Mcp-Session-Id are written out
  // below, since that header stands between Content-Type and Content-Length.
  auto expectAnswer = [](const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  // The cases also pin the order of the checks: a refused origin on an unknown path gives 403, not
  // 404. Methods are case-sensitive, so "post" is told to use POST. Paths must match exactly, so
  // "/mcp/" is not found, while "/" is treated like "/mcp".
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {"GET /mcp HTTP/1.1\r\n\r\n",
       expectAnswer("405 Method Not Allowed", R"({"error":"no event stream"})")},
      {"GET / HTTP/1.1\r\n\r\n",
       expectAnswer("405 Method Not Allowed", R"({"error":"no event stream"})")},
      {"GET /other HTTP/1.1\r\n\r\n", expectAnswer("404 Not Found", R"({"error":"not found"})")},
      {"HEAD /mcp HTTP/1.1\r\n\r\n",
       expectAnswer("405 Method Not Allowed", R"({"error":"use POST"})")},
      {"post /mcp HTTP/1.1\r\n\r\n",
       expectAnswer("405 Method Not Allowed", R"({"error":"use POST"})")},
      {postRequest("{}", "", "/mcp/"), expectAnswer("404 Not Found", R"({"error":"not found"})")},
      {postRequest("{}", "", "mcp"), expectAnswer("404 Not Found", R"({"error":"not found"})")},
      {postRequest("{}", "Origin: http://evil.example\r\n", "/elsewhere"),
       expectAnswer("403 Forbidden", R"({"error":"origin not allowed"})")},
      {postRequest("{}", "Origin: null\r\n"),
       expectAnswer("403 Forbidden", R"({"error":"origin not allowed"})")},
      {"DELETE /mcp HTTP/1.1\r\n\r\n", expectAnswer("200 OK", "{}")},
      {"POST /mcp HTTP/1.1\r\n\r\n",
       expectAnswer(
           "400 Bad Request",
           R"({"error":{"code":-32700,"message":"parse error: EOF while parsing a value at line 1 column 0"},"id":null,"jsonrpc":"2.0"})")},
      {postRequest(R"({"method":"notifications/initialized"})", "Mcp-Session-Id: s-1\r\n"),
       "HTTP/1.1 202 Accepted\r\nContent-Type: application/json\r\nMcp-Session-Id: s-1\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n"},
      {postRequest(R"({"id":1,"method":"ping"})"),
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nMcp-Session-Id: tavro-0\r\n"
       "Content-Length: 36\r\nConnection: "
       "close\r\n\r\n{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw(c.request), c.answer) << c.request;
}

TEST_F(McpHttp, RequestLineAndHeaderReading) {
  // Unreadable request lines are closed without a byte.
  EXPECT_EQ(raw("GET\r\n\r\n"), "");
  EXPECT_EQ(raw("\r\nPOST /mcp HTTP/1.1\r\n\r\n"), "");
  // With nothing to send, the half-close is what tells the server that no request is coming;
  // otherwise the exchange would last until the idle time ran out.
  EXPECT_EQ(raw("", true), "");
  // The literal is split because a hex escape takes in all hex digits that follow, and the "c" of
  // "cp" would become part of it.
  EXPECT_EQ(raw("POST /m\xFF"
                "cp HTTP/1.1\r\n\r\n"),
            "");
  EXPECT_EQ(raw("POST /mcp HTTP/1.1\r\nX-Bad: \xFF\r\n\r\n"), "") << "invalid UTF-8 in a header";

  const std::string ping = R"({"id":1,"method":"ping"})";
  auto length = "Content-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping;
  EXPECT_EQ(parseAnswer(raw("   POST   /mcp?x=1\r\n" + length)).status, 200)
      << "no version, blanks, query";
  EXPECT_EQ(parseAnswer(raw("POST /mcp HTTP/1.0\r\n" + length)).status, 200);
  // The length is written by hand: the ping text is 24 bytes long. The upper-case header name must
  // be recognised for the body to be read at all.
  EXPECT_EQ(parseAnswer(raw("POST /mcp HTTP/1.1\r\nCONTENT-LENGTH: 24\r\n\r\n" + ping)).status,
            200);

  // The last of two Origin lines decides, whatever the case of the name.
  EXPECT_EQ(parseAnswer(raw(postRequest(
                            ping, "Origin: http://evil.example\r\nORIGIN: http://localhost\r\n")))
                .status,
            200);
  EXPECT_EQ(parseAnswer(raw(postRequest(
                            ping, "origin: http://localhost\r\nOrigin: http://evil.example\r\n")))
                .status,
            403);

  // content-length "+2" reads two bytes; a body sent without the header is not read.
  EXPECT_EQ(parseAnswer(raw("POST /mcp HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}")).status, 202);
  // Without a length the body counts as empty, so the parser fails at column 0 although a valid
  // ping was sent.
  auto unannounced = parseAnswer(raw("POST /mcp HTTP/1.1\r\n\r\n" + ping));
  EXPECT_EQ(unannounced.status, 400);
  EXPECT_EQ(unannounced.json().at("error").at("message"),
            "parse error: EOF while parsing a value at line 1 column 0");
}

TEST_F(McpHttp, ParseErrorsCarryNoSession) {
  // The column counts from one: the braces are 1 and 2, the blank is 3 and the stray "x" is 4. A
  // session id is sent along to show that a parse error does not echo it.
  auto trailing = server.post("{} x", "Mcp-Session-Id: tavro-0\r\n");
  EXPECT_EQ(trailing.status, 400);
  EXPECT_FALSE(trailing.header("Mcp-Session-Id"));
  EXPECT_EQ(trailing.json().at("error").at("message"),
            "parse error: trailing characters at line 1 column 4");

  // The nesting limit falls between these two bodies: 128 open brackets are refused, 127 pass. The
  // accepted one yields no answers, hence 202.
  auto deep = server.post(std::string(128, '[') + std::string(128, ']'));
  EXPECT_EQ(deep.status, 400);
  EXPECT_NE(deep.body.find("recursion limit exceeded"), std::string::npos);
  EXPECT_EQ(server.post(std::string(127, '[') + std::string(127, ']')).status, 202)
      << "127 levels are read and dispatched";
}

TEST_F(McpHttp, SessionsOpenWithInitializeAndCloseWithDelete) {
  const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  auto first = server.post(initialize);
  auto second = server.post(initialize);
  ASSERT_EQ(first.status, 200);
  std::string id1 = *first.header("Mcp-Session-Id"), id2 = *second.header("Mcp-Session-Id");
  EXPECT_EQ(id1.rfind("tavro-", 0), 0u);
  EXPECT_NE(id1, id2);
  EXPECT_TRUE(sessionHeld(id1));
  EXPECT_TRUE(sessionHeld(id2));
  EXPECT_EQ(first.json().at("result").at("protocolVersion"), "2025-06-18");

  // An initialize naming a held session keeps it and takes no number.
  auto before = server.state.counter->load();
  // The header name is spelled in another case here on purpose, since the id has to be found
  // whatever the spelling.
  EXPECT_EQ(*server.post(initialize, "mcp-session-ID: " + id1 + "\r\n").header("Mcp-Session-Id"),
            id1);
  EXPECT_EQ(server.state.counter->load(), before);

  // An initialize without "id" still opens a session, answered 202.
  auto silent = server.post(R"({"method":"initialize"})");
  EXPECT_EQ(silent.status, 202);
  EXPECT_TRUE(sessionHeld(*silent.header("Mcp-Session-Id")));

  // Inside a batch it opens none.
  EXPECT_EQ(*server.post("[" + initialize + "]").header("Mcp-Session-Id"), "tavro-0");
  EXPECT_EQ(
      *server.post("[" + initialize + "]", "Mcp-Session-Id: mine\r\n").header("Mcp-Session-Id"),
      "mine");

  // Requests without a session get tavro-0, which is never held; unknown ids are echoed.
  const std::string ping = R"({"id":2,"method":"ping"})";
  EXPECT_EQ(*server.post(ping).header("Mcp-Session-Id"), "tavro-0");
  EXPECT_EQ(*server.post(ping, "Mcp-Session-Id: tavro-0\r\n").header("Mcp-Session-Id"), "tavro-0");
  EXPECT_FALSE(sessionHeld("tavro-0"));
  // The blanks around the value are trimmed before it is echoed.
  EXPECT_EQ(*server.post(ping, "Mcp-Session-Id:  never-issued \r\n").header("Mcp-Session-Id"),
            "never-issued");

  // DELETE forgets a held id; every DELETE answers the same.
  auto deleted = parseAnswer(raw("DELETE /mcp HTTP/1.1\r\nMcp-Session-Id: " + id1 + "\r\n\r\n"));
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, "{}");
  EXPECT_FALSE(deleted.header("Mcp-Session-Id"));
  EXPECT_FALSE(sessionHeld(id1));
  EXPECT_TRUE(sessionHeld(id2));
  // An unknown id and no id at all, on either path, must give identical bytes, so the answer does
  // not tell whether a session existed.
  EXPECT_EQ(raw("DELETE /mcp HTTP/1.1\r\nMcp-Session-Id: nope\r\n\r\n"),
            raw("DELETE / HTTP/1.1\r\n\r\n"));
  // A forgotten id is now like one never issued: the request is not refused and the id is echoed.
  EXPECT_EQ(*server.post(ping, "Mcp-Session-Id: " + id1 + "\r\n").header("Mcp-Session-Id"), id1);
}

TEST_F(McpHttp, BatchesAnswerInElementOrder) {
  auto one = server.post(R"([{"id":1,"method":"ping"}])");
  EXPECT_EQ(one.body, R"([{"id":1,"jsonrpc":"2.0","result":{}}])");
  // The message without an id leaves no gap or null in the answer array, and the unknown method
  // fails only in its own place, without spoiling the batch.
  auto mixed = server.post(
      R"([{"id":"b","method":"prompts/list"},{"method":"notifications/x"},{"id":"a","method":"nope"}])");
  EXPECT_EQ(mixed.status, 200);
  EXPECT_EQ(
      mixed.body,
      R"([{"id":"b","jsonrpc":"2.0","result":{"prompts":[]}},)"
      R"({"error":{"code":-32601,"message":"method not found: nope"},"id":"a","jsonrpc":"2.0"}])");
  for (const char* empty : {"[]", R"([{"method":"a"},{"method":"b"}])"}) {
    auto answer = server.post(empty);
    EXPECT_EQ(answer.status, 202) << empty;
    EXPECT_EQ(answer.body, "");
  }
}

TEST_F(McpHttp, InvalidUtf8InTheBodyReachesThePageAsReplacement) {
  std::promise<Json> seen;
  // The reply must use the id from the event's payload, as that is what the waiting relay is
  // matched by. Without a reply the post below would wait until the relay gave up.
  server.events->subscribe([&](const std::string& name, const Json& payload) {
    if (name != MCP_REQUEST_EVENT) return;
    seen.set_value(payload);
    mcp_reply(server.state, payload.at("id"), Json{{"tools", Json::array()}});
  });
  auto answer = server.post("{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"a\xFF\"}}");
  EXPECT_EQ(answer.status, 200);
  // The single bad byte arrives as U+FFFD, whose UTF-8 form is EF BF BD. In a header the same byte
  // closes the connection instead.
  EXPECT_EQ(seen.get_future().get().at("params").at("name"), "a\xEF\xBF\xBD");
}

TEST(McpHttpLimits, UnfinishedOversizedAndIdleRequestsAreClosedUnanswered) {
  // The first time bounds the wait for a relayed answer, the second the silence allowed while a
  // request is being read. Only the second matters here.
  TestServer server(10s, 300ms);
  server.app.maxBodyBytes = 64;
  server.start();
  // Announces more than it sends, then half-closes.
  EXPECT_EQ(httpExchange(server.port, "POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}", true),
            "");
  // Announces more than the server holds.
  EXPECT_EQ(httpExchange(server.port, "POST /mcp HTTP/1.1\r\nContent-Length: 65\r\n\r\n"), "");
  // Exactly 64 bytes are still accepted. The body is all blanks, so a 400 from the parser proves
  // that it was read rather than cut off.
  EXPECT_EQ(parseAnswer(httpExchange(server.port, postRequest(std::string(64, ' ')))).status, 400);
  // Sends part of a request and then nothing.
  auto started = std::chrono::steady_clock::now();
  // The idle time is 300 ms; the five seconds allowed below leave room for a slow machine.
  EXPECT_EQ(httpExchange(server.port, "POST /mcp HTTP/1.1\r\nContent-Le"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(McpHttpLimits, ATricklingRequestIsDroppedWhenItsWholeTimeRunsOut) {
  // Each byte comes well within the idle time; the request as a whole never ends.
  TestServer server(10s, 2s);
  // With a byte about every 100 ms the idle time of 2 s never runs out, so only this limit can end
  // the request. The loop sends at most 100 of the 1000 announced bytes, so the body cannot
  // complete by itself.
  server.app.requestDeadline = 600ms;
  server.start();
  int fd = testing::connectTo(server.port);
  ASSERT_GE(fd, 0);
  const std::string head = "POST /mcp HTTP/1.1\r\nContent-Length: 1000\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    std::this_thread::sleep_for(100ms);
    // A closed connection shows in one of two ways: the send fails, or the read returns 0 for end
    // of stream. A read with nothing waiting returns -1 and does not count. MSG_NOSIGNAL turns a
    // broken pipe into an error instead of a signal that would end the test program.
    closed = ::send(fd, "x", 1, MSG_NOSIGNAL) < 0;
    char byte;
    closed = closed || ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }
  ::close(fd);
  EXPECT_TRUE(closed) << "the server kept reading a request that never ends";
}

TEST(McpHttpLimits, ConnectionsOverTheCapAreRefusedAtOnce) {
  TestServer server;
  server.app.maxConnections = 2;
  server.start();
  const std::string ping = R"({"id":1,"method":"ping"})";
  // These two send nothing, so a place is taken by the connection itself and not by a request. The
  // third also sends nothing and is still answered.
  int held[2] = {testing::connectTo(server.port), testing::connectTo(server.port)};
  int third = testing::connectTo(server.port);
  auto over = parseAnswer(testing::readToEnd(third));
  ::close(third);
  EXPECT_EQ(over.status, 503);
  EXPECT_EQ(over.body, R"({"error":"too many connections; try again shortly"})");
  // A place comes free as a held connection ends.
  ::close(held[0]);
  testing::HttpAnswer served;
  // The server notices the closed connection in its own time, so a refusal is retried for about
  // 2.5 seconds before it counts as a failure.
  for (int i = 0; i < 50 && served.status != 200; ++i) {
    served = server.post(ping);
    if (served.status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(served.status, 200);
  ::close(held[1]);
}

TEST(McpHttpLimits, OversizedRequestLinesAndHeaderBlocksAreRefused) {
  TestServer server;
  server.start();
  const std::string ping = R"({"id":1,"method":"ping"})";
  auto manyHeaders = [](std::size_t count, std::size_t valueBytes) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) {
      lines += "X-Filler-" + std::to_string(i) + ": " + std::string(valueBytes, 'a') + "\r\n";
    }
    return lines;
  };
  // The served request line has 10 + 8168 + 9 = 8187 bytes before its line end, just under 8 KiB.
  // The one without an end must be refused while it is still being read. For headers, 60 lines of
  // 1,000-byte values come to about 61,000 bytes and pass, while a single line of 70,000 does not,
  // so the limit is on the block and not on the number of lines.
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a request line at the cap is served",
       "POST /mcp?" + std::string(8 * 1024 - 24, 'q') +
           " HTTP/1.1\r\nContent-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping,
       200},
      {"a request line past the cap", "POST /mcp?" + std::string(9000, 'q') + " HTTP/1.1\r\n\r\n",
       414},
      {"a request line without an end", "POST /" + std::string(200'000, 'q'), 414},
      {"one header line past the block's cap", postRequest(ping, manyHeaders(1, 70'000)), 431},
      {"many header lines past the block's cap", postRequest(ping, manyHeaders(2'000, 40)), 431},
      {"headers just under the cap are served", postRequest(ping, manyHeaders(60, 1'000)), 200},
  };
  for (const auto& c : cases) {
    auto answer = parseAnswer(httpExchange(server.port, c.request));
    EXPECT_EQ(answer.status, c.status) << c.what;
  }
  auto refused = parseAnswer(httpExchange(server.port, postRequest(ping, manyHeaders(1, 70'000))));
  // The status line is compared as text because the table above checks only the number, not the
  // reason phrase.
  EXPECT_EQ(refused.head.substr(0, refused.head.find("\r\n")),
            "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(refused.body, R"({"error":"request headers too large"})");
  EXPECT_EQ(server.post(ping).status, 200) << "the server still serves";
}

TEST(McpHttpLimits, DefaultBodyBoundIsSixteenMebibytes) {
  TestServer server;
  server.start();
  // 16 MiB is 16,777,216 bytes and this announces one more. Only two bytes are sent, so the
  // refusal rests on the announced length alone.
  EXPECT_EQ(httpExchange(server.port, "POST /mcp HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n{}"),
            "");
  EXPECT_EQ(httpExchange(server.port,
                         "POST /mcp HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"),
            httpExchange(server.port, "POST /mcp HTTP/1.1\r\n\r\n"))
      << "a length beyond 64 bits reads as none";
}

// A client that sends its request and then never reads: the answer (larger than the sockets'
// buffers) cannot be written whole, and once the answer's time is out the connection's thread
// ends and its place under the cap is free again.
TEST(McpHttpLimits, AClientThatNeverReadsGivesItsPlaceBackWhenTheAnswersTimeRunsOut) {
  TestServer server;
  // With a single place, the ping further down can be served only after the stuck connection has
  // given its place back.
  server.app.maxConnections = 1;
  server.app.answerDeadline = 300ms;
  server.start();
  const std::string large(24 * 1024 * 1024, 'x');
  server.events->subscribe([&](const std::string& name, const Json& payload) {
    if (name != MCP_REQUEST_EVENT) return;
    mcp_reply(server.state, payload.at("id").get<std::uint64_t>(),
              Json{{"content", Json::array({Json{{"type", "text"}, {"text", large}}})}});
  });
  // The socket is made by hand because the small receive buffer must be set before connecting to
  // limit the window that is offered to the server. With it, little of the 24 MiB answer can leave
  // the server.
  int stuck = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(stuck, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request =
      postRequest(R"({"id":1,"method":"tools/call","params":{"name":"big","arguments":{}}})");
  ::send(stuck, request.data(), request.size(), MSG_NOSIGNAL);

  const std::string ping = R"({"id":1,"method":"ping"})";
  testing::HttpAnswer served;
  // Pings are refused while the place is taken, so this retries for about ten seconds. The stuck
  // socket stays open until after the check, which shows that the server ended the connection and
  // not the client.
  for (int i = 0; i < 200 && served.status != 200; ++i) {
    std::this_thread::sleep_for(50ms);
    served = server.post(ping);
  }
  EXPECT_EQ(served.status, 200) << "the connection that never reads kept its place";
  ::close(stuck);
}

// The answers to one batch are bounded as a whole: past the bound the rest of the batch is not
// dispatched and the batch is answered 413; a batch whose answers fit is answered as usual.
// Past the bound the rest of a batch is not run, and the 413 says how many of its first messages
// did run, so a client resends only the rest and runs no change twice.
TEST(McpHttpLimits, ABatchWhoseAnswersPassTheBoundIsRefusedSayingHowManyRan) {
  TestServer server;
  server.app.maxBatchAnswerBytes = 400;
  server.start();
  // Counts the messages that reached the subscriber. It is atomic because the handler may run on a
  // thread of the server while the test reads it.
  std::atomic<int> relayed = 0;
  server.events->subscribe([&](const std::string& name, const Json& payload) {
    if (name != MCP_REQUEST_EVENT) return;
    ++relayed;
    mcp_reply(server.state, payload.at("id").get<std::uint64_t>(), Json{{"tools", Json::array()}});
  });
  // A change first (relayed), then pings, then a tool list that must not run.
  auto batchOf = [](bool changeFirst, int pings, bool thenAToolList) {
    Json batch = Json::array();
    if (changeFirst) {
      batch.push_back(
          Json{{"id", "change"}, {"method", "tools/call"}, {"params", {{"name", "x"}}}});
    }
    for (int i = 0; i < pings; ++i) batch.push_back(Json{{"id", i}, {"method", "ping"}});
    if (thenAToolList) batch.push_back(Json{{"id", "last"}, {"method", "tools/list"}});
    return batch;
  };
  // How many messages run before the collected answers pass the bound: the oracle.
  auto ranUntilBound = [&](const Json& batch) {
    std::size_t size = 1;
    std::size_t ran = 0;
    for (const Json& message : batch) {
      ++ran;
      const Json id = message.at("id");
      const Json answer =
          message.at("method") == "ping"
              ? Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", Json::object()}}
              : Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"tools", Json::array()}}}};
      size += (size > 1 ? 1 : 0) + answer.dump().size();
      if (size > 400) return ran;
    }
    return std::size_t{0};
  };
  auto fits = server.post(batchOf(false, 5, false).dump());
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.json().size(), 5u);

  for (bool changeFirst : {false, true}) {
    SCOPED_TRACE(changeFirst);
    relayed = 0;
    const Json batch = batchOf(changeFirst, 50, true);
    const std::size_t ran = ranUntilBound(batch);
    // Rules out the 0 that stands for a batch that fits, so the test cannot pass without reaching
    // the bound.
    ASSERT_GT(ran, 1u);
    auto tooLarge = server.post(batch.dump());
    EXPECT_EQ(tooLarge.head.substr(0, tooLarge.head.find("\r\n")),
              "HTTP/1.1 413 Content Too Large");
    EXPECT_EQ(tooLarge.json(),
              Json({{"error", "the answers to this batch are too large to send: its first " +
                                  std::to_string(ran) + " of " + std::to_string(batch.size()) +
                                  " messages ran and their answers are dropped; the rest did not "
                                  "run. Send the rest in smaller batches."},
                    {"ran", ran}}));
    // The tool list at the end would be relayed too, so a count of 0 or 1 shows that the batch
    // stopped before it.
    EXPECT_EQ(relayed.load(), changeFirst ? 1 : 0) << "the change ran once, the tool list never";
  }
  EXPECT_EQ(server.post(R"({"id":1,"method":"ping"})").status, 200) << "the server still serves";
}

// A call within the body's size bound made of millions of tiny values is refused as it is read:
// nothing of it reaches the editor, and the server goes on serving.
TEST(McpHttpLimits, ARequestOfMoreValuesThanOneMayHoldIsRefusedUnrun) {
  TestServer server;
  server.start();
  std::atomic<int> relayed = 0;
  server.events->subscribe([&](const std::string& name, const Json& payload) {
    if (name != MCP_REQUEST_EVENT) return;
    ++relayed;
    mcp_reply(server.state, payload.at("id").get<std::uint64_t>(), Json{{"ok", true}});
  });
  std::string entries;
  entries.reserve(3 * (MAX_JSON_VALUES + 1));
  // The loop runs one past the limit on purpose, so the empty objects alone exceed it, whatever
  // the values around them add. Each takes at most three bytes with its comma, which is what the
  // reserve above allows for.
  for (std::size_t i = 0; i <= MAX_JSON_VALUES; ++i) entries += i ? ",{}" : "{}";
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
                           R"({"name":"add_text_clips","arguments":{"entries":[)" +
                           entries + "]}}}";
  // The same call is sent alone and inside a batch, since both must be refused with the same
  // words.
  for (const std::string& body : {call, "[" + call + "]"}) {
    auto refused = server.post(body);
    EXPECT_EQ(refused.head.substr(0, refused.head.find("\r\n")), "HTTP/1.1 413 Content Too Large");
    EXPECT_EQ(refused.json(),
              Json({{"error", "this request holds more than " + std::to_string(MAX_JSON_VALUES) +
                                  " JSON values, more than one request may; nothing in it ran. "
                                  "Send the work in smaller requests."}}));
  }
  EXPECT_EQ(relayed.load(), 0);
  EXPECT_EQ(
      server.post(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}})").status,
      200);
  // The small call does arrive, so the zero above means that nothing was relayed and not that the
  // subscriber was deaf.
  EXPECT_EQ(relayed.load(), 1);
}

TEST(McpHttpPeers, APeerThatLeavesEarlyLeavesNoTrace) {
  // Nobody subscribes here, so the tool list waits until this short relay time is over.
  TestServer server(300ms);
  server.start();
  int fd = testing::connectTo(server.port);
  std::string request = postRequest(R"({"id":1,"method":"tools/list"})");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::close(fd);  // gone before the relay times out and the answer is written
  // Twice the relay time, so the server has tried to write to the closed connection before the
  // ping checks that it survived.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(server.post(R"({"id":1,"method":"ping"})").status, 200) << "the server still serves";
}

}  // namespace
}  // namespace rk::mcp
