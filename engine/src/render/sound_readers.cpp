#include "render/sound_readers.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "render/export_filters.h"
#include "render/reader_sharing.h"

namespace rk::render {
namespace {

// A time as the read's arguments state it: in whole microseconds, as ffmpeg parses the six
// decimals.
long long microseconds(double sec) {
  return std::llround(std::stod(fixed(sec, 6)) * 1e6);
}

// A count of microseconds in samples at `rate`, rounded as ffmpeg rounds it (half away from 0).
long long samplesIn(long long us, int rate) {
  const long long scaled = us * rate;
  return scaled >= 0 ? (scaled + 500000) / 1000000 : -((-scaled + 500000) / 1000000);
}

// Where a clip's own read starts in its source, counted from where `first`'s starts, and how many
// samples it gives. A source read on its own clock is trimmed on its samples from the seek's time
// for the time between the read's start and end; one read on its picture's clock is counted from
// its window's start and trimmed to the window's length.
struct Stretch {
  long long start = 0, length = 0;
};
Stretch stretchOf(const SoundWindow& w, const SoundWindow& first) {
  const int rate = *w.rate;
  if (w.timedByPicture)
    return {samplesIn(microseconds(w.fromSec) - microseconds(first.fromSec), rate),
            samplesIn(microseconds(std::max(0.0, w.toSec - w.fromSec)), rate)};
  return {samplesIn(microseconds(w.fromSec), rate) - samplesIn(microseconds(first.fromSec), rate),
          samplesIn(microseconds(w.toSec) - microseconds(w.fromSec), rate)};
}

}  // namespace

std::vector<SoundReader> soundReaders(const std::vector<SoundWindow>& stream) {
  std::vector<SourceStretch> run;
  for (const SoundWindow& w : stream)
    run.push_back({w.source + "\n" + (w.timedByPicture ? "picture" : "own") + "\n" +
                       std::to_string(w.rate.value_or(0)),
                   w.fromSec, w.toSec, w.sharable && w.rate && *w.rate > 0});
  std::map<std::size_t, std::vector<std::size_t>> byFirst;
  const std::vector<std::size_t> readerOf = shareReaders(run);
  for (std::size_t k = 0; k < readerOf.size(); ++k) byFirst[readerOf[k]].push_back(k);

  std::vector<SoundReader> readers;
  // A reader of one clip is read as that clip's own read: it has no cuts.
  auto keep = [&](SoundReader& reader) {
    if (reader.clips.size() == 1) reader.cuts.clear();
    readers.push_back(std::move(reader));
  };
  for (const auto& [first, clips] : byFirst) {
    SoundReader reader{{first}, {}};
    long long end = 0;
    for (std::size_t k : clips) {
      if (k == first) {
        end = stretchOf(stream[k], stream[k]).length;
        continue;
      }
      const Stretch s = stretchOf(stream[k], stream[reader.clips.front()]);
      // A stretch that starts on a sample the one before still holds needs a reader of its own:
      // each sample of a reader goes to one clip.
      if (s.start < end) {
        reader.cuts.push_back(end);
        keep(reader);
        reader = {{k}, {}};
        end = stretchOf(stream[k], stream[k]).length;
        continue;
      }
      reader.cuts.insert(reader.cuts.end(), {end, s.start});
      reader.clips.push_back(k);
      end = s.start + s.length;
    }
    reader.cuts.push_back(end);
    keep(reader);
  }
  std::sort(readers.begin(), readers.end(),
            [](const SoundReader& a, const SoundReader& b) { return a.clips[0] < b.clips[0]; });
  return readers;
}

}  // namespace rk::render
