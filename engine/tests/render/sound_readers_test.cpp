#include "render/sound_readers.h"

#include <gtest/gtest.h>

namespace rk::render {
namespace {

// Each reader's clips and stretches, against the samples each clip's own read would start and end
// on.
TEST(SoundReaders, ClipsReadTogetherAreCutWhereTheirOwnReadsWouldStartAndEnd) {
  struct Case {
    const char* what;
    std::vector<SoundWindow> stream;
    std::vector<SoundReader> readers;
  };
  auto own = [](const char* source, double from, double to, std::optional<int> rate = 48000,
                bool sharable = true) {
    return SoundWindow{source, false, from, to, rate, sharable};
  };
  auto byPicture = [](double from, double to, int rate, long long leadUs = 0) {
    return SoundWindow{"film", true, from, to, rate, true, 0, leadUs};
  };
  const Case cases[] = {
      {"a cut list in step: each clip's samples, and the other source's between them",
       {own("a", 0, 0.5), own("a", 1, 1.5), own("a", 2, 2.25)},
       {{{0, 1, 2}, {{0, 24000}, {48000, 24000}, {96000, 12000}}}}},
      {"one window on after another: no samples between them",
       {own("a", 1, 2), own("a", 2, 3)},
       {{{0, 1}, {{0, 48000}, {48000, 48000}}}}},
      // 7 frames at 24 fps at 44.1 kHz: 12862.5 samples a clip. A read on the source's own clock
      // starts on the sample its start rounds to and lasts as the time between its start and end
      // rounds; one on a picture's clock starts where its start falls from the reader's first and
      // gives what its trim does, at most its window's length: the first window's seek is written
      // a third of a microsecond late and its end as much early, and its trim gives a sample fewer.
      {"cuts between samples, on a source's own clock",
       {own("a", 7 / 24.0, 14 / 24.0, 44100), own("a", 21 / 24.0, 28 / 24.0, 44100)},
       {{{0, 1}, {{0, 12862}, {25725, 12863}}}}},
      {"cuts between samples, on a film's picture clock",
       {byPicture(31 / 24.0, 38 / 24.0, 44100), byPicture(45 / 24.0, 52 / 24.0, 44100)},
       {{{0, 1}, {{0, 12862}, {25725, 12863}}}}},
      // A film's own read that starts below a second of its container's clock reads from the
      // beginning and takes the sample its start falls on or before; one that seeks, the sample
      // its start rounds to. Only reads that seek are cut from a shared reader.
      {"a film's windows in its first second read apart",
       {byPicture(0.2, 0.5, 48000), byPicture(0.5, 0.9, 48000), byPicture(1, 1.5, 48000)},
       {{{0}, {}}, {{1}, {}}, {{2}, {}}}},
      {"a film's windows its reads seek to, past its picture's start on its container's clock",
       {byPicture(0.95, 1.2, 48000, 100000), byPicture(1.2, 1.5, 48000, 100000)},
       {{{0, 1}, {{0, 12000}, {12000, 14400}}}}},
      {"two sources alternating in one stream",
       {own("a", 0, 1), own("b", 0, 1), own("a", 2, 3), own("b", 2, 3)},
       {{{0, 2}, {{0, 48000}, {96000, 48000}}}, {{1, 3}, {{0, 48000}, {96000, 48000}}}}},
      {"a source of unknown rate, a clip that may not share and a jump back read apart",
       {own("u", 0, 1, std::nullopt), own("u", 1, 2, std::nullopt), own("a", 0, 1),
        own("a", 1, 2, 48000, false), own("a", 3, 4), own("a", 0.5, 0.9)},
       {{{0}, {}}, {{1}, {}}, {{2, 4}, {{0, 48000}, {144000, 48000}}}, {{3}, {}}, {{5}, {}}}},
      {"the same source on two clocks, and at two rates, read apart",
       {own("film", 0, 1), byPicture(1, 2, 48000), own("a", 0, 1, 44100), own("a", 1, 2)},
       {{{0}, {}}, {{1}, {}}, {{2}, {}}, {{3}, {}}}},
      // The first window's length rounds up and the next one's start down: one sample would go to
      // both clips, so the second has a reader of its own.
      {"a stretch that would take a sample of the one before",
       {own("a", 0.000017, 0.000049), own("a", 0.000049, 1)},
       {{{0}, {}}, {{1}, {}}}},
  };
  for (const Case& c : cases) {
    const std::vector<SoundReader> readers = soundReaders(c.stream);
    ASSERT_EQ(readers.size(), c.readers.size()) << c.what;
    for (std::size_t r = 0; r < readers.size(); ++r) {
      EXPECT_EQ(readers[r].clips, c.readers[r].clips) << c.what << ", reader " << r;
      EXPECT_EQ(readers[r].stretches, c.readers[r].stretches) << c.what << ", reader " << r;
      // Its read holds every sample of its last stretch, however the stretch's end and the read's
      // length round.
      const SoundWindow& first = c.stream[readers[r].clips.front()];
      if (readers[r].clips.size() > 1) {
        const Stretch& last = readers[r].stretches.back();
        EXPECT_GE((readers[r].toSec - first.fromSec) * *first.rate, last.start + last.length + 1)
            << c.what << ", reader " << r;
      }
    }
  }
}

}  // namespace
}  // namespace rk::render
