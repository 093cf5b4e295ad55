#include "api/sse.h"

#include <gtest/gtest.h>

#include "api/errors.h"

namespace rk::api {
namespace {

std::vector<SseMessage> readAll(const std::vector<std::string>& chunks, SseLimits limits = {}) {
  std::vector<SseMessage> out;
  SseReader reader([&](SseMessage m) { out.push_back(std::move(m)); }, limits);
  for (const auto& c : chunks) reader.feed(c);
  reader.finish();
  return out;
}

TEST(SseReader, ReadsEventsSplitAnywhereAcrossChunks) {
  const std::string stream =
      ": comment\r\nevent: delta\r\ndata: {\"kind\":\"text\",\"text\":\"h\xc3\xa9\"}\r\n\r\n"
      "data: first\ndata: second\n\n"
      "event:  result \ndata: {\"kind\":\"text\"}\nid: 7\n\n";
  // Every split point, including inside the "\r\n" pairs and the two-byte character.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    auto messages = readAll({stream.substr(0, cut), stream.substr(cut)});
    ASSERT_EQ(messages.size(), 3u) << "cut at " << cut;
    EXPECT_EQ(messages[0].event, "delta");
    EXPECT_EQ(messages[0].data["text"], "h\xc3\xa9");
    EXPECT_EQ(messages[1].event, "message");       // the name went back to "message"
    EXPECT_EQ(messages[1].data, "first\nsecond");  // not JSON: kept as text
    EXPECT_EQ(messages[2].event, "result");
    EXPECT_EQ(messages[2].data["kind"], "text");
  }
}

TEST(SseReader, EndOfStreamDeliversCompleteDataAndDropsAnUnfinishedLine) {
  auto messages = readAll({"event: result\ndata: {\"a\":1}\ndata: {\"b\""});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].event, "result");
  EXPECT_EQ(messages[0].data, Json({{"a", 1}})) << "the unfinished line must not join the data";
}

TEST(SseReader, LinesAndMessagesOverTheirCapFailWithASentence) {
  SseLimits small{32, 48};
  // A line that never ends.
  try {
    readAll({std::string(20, 'x'), std::string(20, 'x')}, small);
    FAIL() << "an endless line must fail";
  } catch (const ServiceReplyError& e) {
    EXPECT_STREQ(e.what(), "The service sent a streamed message larger than the client accepts.");
  }
  // Many short data lines that add up past the message cap.
  std::string many;
  for (int i = 0; i < 10; ++i) many += "data: 0123456789\n";
  EXPECT_THROW(readAll({many + "\n"}, small), ServiceReplyError);
  // Within both caps passes.
  EXPECT_EQ(readAll({"data: 0123456789\ndata: 0123456789\n\n"}, small).size(), 1u);
}

}  // namespace
}  // namespace rk::api
