// The pure rules of request reading: the JSON reader's fault texts, the Origin rule, the body
// length, UTF-8 handling, and the shared state's parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <thread>
#include <variant>

#include "mcp/compact_json.h"
#include "mcp/http_connection.h"
#include "mcp/json_reader.h"
#include "mcp/mcp_state.h"
#include "mcp/utf8_text.h"

namespace rk::mcp {
namespace {

std::string fault(std::string_view text) {
  auto result = readJsonText(text);
  if (auto* error = std::get_if<JsonReadError>(&result)) return error->message();
  return "<ok> " + dumpSorted(std::get<Json>(result));
}

TEST(JsonReader, FaultTexts) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  7", "trailing characters at line 3 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"@", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.message) << c.text;
}

TEST(JsonReader, ReadsValuesAndNestsAt127Levels) {
  EXPECT_EQ(fault(" {\"b\":[1,-2,3.5,true,null],\"a\":\"\\u00e9\\ud83d\\ude00\"} "),
            "<ok> {\"a\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"b\":[1,-2,3.5,true,null]}");
  EXPECT_EQ(fault("18446744073709551615"), "<ok> 18446744073709551615");
  EXPECT_EQ(fault("{\"a\":1,\"a\":2}"), "<ok> {\"a\":2}");
  std::string deep127 = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(fault(deep127).substr(0, 4), "<ok>");
  std::string deep128 = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(fault(deep128), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, ObjectsOfManyKeysReadInLinearTime) {
  // Many members, and a repeated key that keeps its first place and takes the last value. The
  // ordered object's own lookup made this quadratic: seconds of a connection thread per request,
  // a thousand times the read of an array of the same keys and values. The object is compared
  // with that array, read in turns in the CPU time of this thread: both suffer the same caches and
  // the same neighbours on a busy machine, which made a comparison of two sizes of object swing
  // from fourteen to fifty times for eight times the members.
  auto membersOf = [](int members, const char* between) {
    std::string text = std::string("\"dup\"") + between + "1";
    for (int i = 0; i < members; ++i)
      text += ",\"k" + std::to_string(i) + "\"" + between + std::to_string(i);
    return text + ",\"dup\"" + between + "2";
  };
  auto threadSeconds = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  auto timedRead = [&](const std::string& text) {
    const double started = threadSeconds();
    auto result = readJsonText(text);
    const double took = threadSeconds() - started;
    EXPECT_TRUE(std::holds_alternative<Json>(result));
    return took;
  };
  const std::string object = "{" + membersOf(80'000, ":") + "}";
  const std::string array = "[" + membersOf(80'000, ",") + "]";
  auto result = readJsonText(object);
  ASSERT_TRUE(std::holds_alternative<Json>(result));
  const Json& read = std::get<Json>(result);
  ASSERT_EQ(read.size(), 80'001u);
  EXPECT_EQ(read.begin().key(), "dup");
  EXPECT_EQ(read.begin().value(), 2);
  EXPECT_EQ((--read.end()).key(), "k79999");

  double objectBest = 1e9;
  double arrayBest = 1e9;
  for (int run = 0; run < 3; ++run) {
    arrayBest = std::min(arrayBest, timedRead(array));
    objectBest = std::min(objectBest, timedRead(object));
  }
  EXPECT_LT(objectBest, 25 * arrayBest)
      << "object: " << objectBest << " s, array of the same members: " << arrayBest << " s";
}

// A long text is read only while it is still wanted: asked every few thousand values, the reading
// stops at the first "no" (a body whose connection was cut is not read to its end).
TEST(JsonReader, StopsOnceTheTextIsNoLongerWanted) {
  std::string text = "[0";
  for (int i = 1; i < 100'000; ++i) text += ",0";
  text += "]";
  int asked = 0;
  auto stopped = readJsonText(text, [&] { return ++asked < 3; });
  EXPECT_TRUE(std::holds_alternative<JsonReadAbandoned>(stopped));
  EXPECT_EQ(asked, 3);
  auto read = readJsonText(text, [] { return true; });
  ASSERT_TRUE(std::holds_alternative<Json>(read));
  EXPECT_EQ(std::get<Json>(read).size(), 100'000u);
}

// A text may hold so many values and no more, however they nest: the last one allowed is read,
// the one past it stops the reading.
TEST(JsonReader, StopsPastTheValuesOneRequestMayHold) {
  auto arrayOf = [](std::size_t items, const char* item) {
    std::string text = "[";
    for (std::size_t i = 0; i < items; ++i) text += (i ? "," : "") + std::string(item);
    return text + "]";
  };
  // Each row: the text and how many values it holds (the outer array counts).
  const std::vector<std::pair<std::string, std::size_t>> rows = {
      {arrayOf(999, "0"), 1000},
      {arrayOf(999, "{}"), 1000},
      {arrayOf(499, R"({"a":1})"), 999},
      {"{\"args\":" + arrayOf(997, "[]") + "}", 999},
  };
  for (const auto& [text, values] : rows) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_TRUE(std::holds_alternative<Json>(readJsonText(text, {}, values)));
    EXPECT_TRUE(std::holds_alternative<JsonReadTooLarge>(readJsonText(text, {}, values - 1)));
  }
  // The default: an array of MAX_JSON_VALUES - 1 items is the most one text may hold.
  EXPECT_TRUE(std::holds_alternative<Json>(readJsonText(arrayOf(MAX_JSON_VALUES - 1, "0"))));
  EXPECT_TRUE(
      std::holds_alternative<JsonReadTooLarge>(readJsonText(arrayOf(MAX_JSON_VALUES, "0"))));
}

TEST(OriginRule, LoopbackOriginsOnly) {
  for (const char* origin : {"http://localhost", "https://127.0.0.1:19787", "http://[::1]:5173",
                             "http://localhost:abc", "http://127.0.0.1/path", "http://[::1]"}) {
    EXPECT_TRUE(originAllowed(origin)) << origin;
  }
  // "null" (sandboxed frames, file pages) names no origin we can trust, so it is refused too.
  for (const char* origin :
       {"", "null", "NULL", "HTTP://localhost", "http://LOCALHOST", "http://127.0.0.10",
        "http://127.0.0.1.x", "http://[::1]x", "http://[0:0:0:0:0:0:0:1]", "ws://localhost",
        "localhost", "http://[::1", "http://evil.example", "http://localhost.evil.example"}) {
    EXPECT_FALSE(originAllowed(origin)) << origin;
  }
}

TEST(ContentLength, OnlyPlainDecimalCounts) {
  struct Case {
    const char* value;
    std::uint64_t length;
  } cases[] = {{"+2", 2},
               {"2", 2},
               {"-0", 0},
               {"0x10", 0},
               {"2a", 0},
               {"", 0},
               {"+", 0},
               {"18446744073709551615", 18446744073709551615ull},
               {"18446744073709551616", 0}};
  for (const auto& c : cases) EXPECT_EQ(parseContentLength(c.value), c.length) << c.value;
}

TEST(Utf8Text, LossyDecodingAndUnicodeWhiteSpace) {
  EXPECT_EQ(decodeUtf8Lossy("a\xFF"
                            "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(decodeUtf8Lossy("\xE2\x82"), "\xEF\xBF\xBD") << "a cut sequence is one replacement";
  EXPECT_EQ(decodeUtf8Lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(isValidUtf8("\xC0\x80"));
  EXPECT_EQ(trimWhiteSpace("\xE3\x80\x80 x \xC2\xA0\r\n"), "x");
  auto tokens = splitWhiteSpace("  POST\xE2\x80\x83/mcp \t HTTP/1.1\r\n");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1], "/mcp");
}

TEST(McpStateParts, FreshValuesSharedCopiesAndTheAcceptThreadCopy) {
  McpState state;
  EXPECT_EQ(state.counter->load(), 1u);
  EXPECT_FALSE(state.running->load());
  EXPECT_EQ(state.port->load(), 19787u);
  EXPECT_EQ(*state.instructions->with([](auto& v) { return v; }), std::nullopt);
  EXPECT_EQ(mcpStatusJson(19787, false).dump(), R"({"port":19787,"running":false})");

  state.listener->with([](auto& cell) { cell.emplace(::dup(0)); });
  McpState plain = state;
  plain.sessions->with([](auto& s) { s.insert("tavro-1"); });
  EXPECT_EQ(*state.sessions->with([](auto& s) { return s.count("tavro-1"); }), 1u);
  EXPECT_EQ(plain.takeNumber(), 1u);
  EXPECT_EQ(state.takeNumber(), 2u);

  McpState acceptCopy = state.acceptThreadCopy();
  EXPECT_EQ(acceptCopy.sessions, state.sessions);
  EXPECT_EQ(acceptCopy.counter, state.counter);
  EXPECT_FALSE(*acceptCopy.listener->with([](auto& cell) { return cell.has_value(); }));
  EXPECT_TRUE(*state.listener->with([](auto& cell) { return cell.has_value(); }));

  // Takers on many threads never share a number.
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint64_t>> taken(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) taken[t].push_back(state.takeNumber());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint64_t> all;
  for (const auto& numbers : taken) all.insert(numbers.begin(), numbers.end());
  EXPECT_EQ(all.size(), 4000u);
}

}  // namespace
}  // namespace rk::mcp
