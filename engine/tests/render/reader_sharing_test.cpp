/*
 * Runs shareReaders over lists of source stretches and compares the reader index it gives each
 * one, in list order. Readers are numbered as they open.
 */
#include "render/reader_sharing.h"

#include <gtest/gtest.h>

namespace rk::render {
namespace {

TEST(ReaderSharing, ClipsShareAReaderOnlyWhereItReadsOnwardAndNotTooFar) {
  struct Case {
    const char* what;
    std::vector<SourceStretch> run;
    std::vector<std::size_t> readerOf;
  };
  // Seconds within a source: a1 starts exactly where a0 ends, while a3 starts a second after a1
  // ends.
  const SourceStretch a0{"a", 0, 1, true}, a1{"a", 1, 2, true}, a3{"a", 3, 4, true},
      b0{"b", 0, 1, true}, b1{"b", 1.5, 2, true};
  // In the last case the stretch at 4.5 follows reader 0, which stopped at 4, not reader 1, which
  // stopped at 2.
  const Case cases[] = {
      {"one source read on without a gap", {a0, a1, a3}, {0, 0, 0}},
      {"two sources alternating", {a0, b0, a1, b1, a3}, {0, 1, 0, 1, 0}},
      {"a stretch before the last one's end needs its own reader", {a1, a0}, {0, 1}},
      {"overlapping stretches", {a0, {"a", 0.5, 1.5, true}}, {0, 1}},
      {"a gap of the most a reader decodes on through",
       {a0, {"a", 1 + READER_GAP_SEC, 6, true}},
       {0, 0}},
      {"a longer gap", {a0, {"a", 1.01 + READER_GAP_SEC, 6, true}}, {0, 1}},
      {"a clip that may not share keeps its own", {a0, {"a", 1, 2, false}, a3}, {0, 1, 0}},
      {"a jump back opens a reader, and the nearest reader goes on",
       {a3, a0, a1, {"a", 4.5, 5, true}},
       {0, 1, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(shareReaders(c.run), c.readerOf) << c.what;
}

}  // namespace
}  // namespace rk::render
