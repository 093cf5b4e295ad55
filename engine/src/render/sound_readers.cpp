#include "render/sound_readers.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "render/export_filters.h"
#include "render/reader_sharing.h"
#include "render/source_read.h"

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

// How far a picture-timed read's seek lies past its window's start.
double leadSec(const SoundWindow& w) {
  return w.leadUs / 1e6;
}

// Whether a clip's own read of a film's sound seeks. One that reads from the beginning takes the
// sample its window's start falls on or just before, as its timing rounds the stamps it moves
// toward 0, and one that seeks the sample its start rounds to: the two choose apart where the
// start falls between samples, so only reads that seek go through a shared reader.
bool seeks(const SoundWindow& w) {
  return !w.timedByPicture || w.fromSec + leadSec(w) >= FROM_START_BELOW_SEC;
}

// The sample of its source a clip's own read starts on, counted on the source's own clock. A
// source read on its own clock starts on the sample its seek's time rounds to; one read on its
// picture's clock is trimmed on the sample the seek's time rounds to on the container's clock,
// which starts where the container does.
long long firstSample(const SoundWindow& w) {
  const int rate = *w.rate;
  if (!w.timedByPicture) return samplesIn(microseconds(w.fromSec), rate);
  return samplesIn(microseconds(w.fromSec + leadSec(w)) + w.clockStartUs, rate);
}

// Where a clip's own read starts in its source, counted from where `first`'s starts, and how many
// samples of the source it gives. Either read is trimmed for the time between its seek and its
// end as its arguments state them; one on its picture's clock is then cut at its window's length,
// and padded with silence to it where the trim, its two times rounded on their own, gave a sample
// fewer.
Stretch stretchOf(const SoundWindow& w, const SoundWindow& first) {
  const int rate = *w.rate;
  if (!w.timedByPicture)
    return {firstSample(w) - firstSample(first),
            samplesIn(microseconds(w.toSec) - microseconds(w.fromSec), rate)};
  const double lead = leadSec(w);
  const long long trimmed =
      samplesIn(microseconds(w.toSec + lead) - microseconds(w.fromSec + lead), rate);
  const long long window = samplesIn(microseconds(std::max(0.0, w.toSec - w.fromSec)), rate);
  return {firstSample(w) - firstSample(first), std::min(trimmed, window)};
}

// How many samples past its last window a reader reads: its last stretch ends at most a sample
// and a half past the read's own length, each of the end's terms and the length rounded on their
// own.
constexpr int READ_PAST_SAMPLES = 3;

}  // namespace

long long sampleAt(double sec, int rate) {
  return samplesIn(microseconds(sec), rate);
}

std::vector<SoundReader> soundReaders(const std::vector<SoundWindow>& stream) {
  std::vector<SourceStretch> run;
  for (const SoundWindow& w : stream)
    run.push_back({w.source + "\n" + (w.timedByPicture ? "picture" : "own") + "\n" +
                       std::to_string(w.rate.value_or(0)),
                   w.fromSec, w.toSec, w.sharable && w.rate && *w.rate > 0 && seeks(w)});
  std::map<std::size_t, std::vector<std::size_t>> byFirst;
  const std::vector<std::size_t> readerOf = shareReaders(run);
  for (std::size_t k = 0; k < readerOf.size(); ++k) byFirst[readerOf[k]].push_back(k);

  std::vector<SoundReader> readers;
  // A reader of one clip is read as that clip's own read: it has no stretches.
  auto keep = [&](SoundReader& reader) {
    if (reader.clips.size() == 1) reader.stretches.clear();
    const SoundWindow& last = stream[reader.clips.back()];
    reader.toSec =
        reader.clips.size() == 1 ? last.toSec : last.toSec + double(READ_PAST_SAMPLES) / *last.rate;
    readers.push_back(std::move(reader));
  };
  for (const auto& [first, clips] : byFirst) {
    SoundReader reader;
    if (clips.size() == 1) {
      reader.clips = clips;
      keep(reader);
      continue;
    }
    for (std::size_t k : clips) {
      const Stretch s = stretchOf(stream[k], stream[reader.clips.empty() ? k : reader.clips[0]]);
      // A stretch that starts on a sample the one before still holds needs a reader of its own:
      // each sample of a reader goes to one clip.
      if (!reader.clips.empty() &&
          s.start < reader.stretches.back().start + reader.stretches.back().length) {
        keep(reader);
        reader = {};
      }
      reader.clips.push_back(k);
      reader.stretches.push_back(reader.clips.size() == 1 ? Stretch{0, s.length} : s);
    }
    keep(reader);
  }
  std::sort(readers.begin(), readers.end(),
            [](const SoundReader& a, const SoundReader& b) { return a.clips[0] < b.clips[0]; });
  return readers;
}

}  // namespace rk::render
