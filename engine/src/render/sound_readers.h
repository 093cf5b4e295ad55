// Which clips of one stream of the sound mix read their sound through one reader of their source.
//
// The sound of a cut list is two streams of clips, each clip an input of its own: hundreds of
// cuts opened and decoded their sources hundreds of times, and each input brought filters of
// ffmpeg's own (its source, a format change, a trim) that the graph's scheduler looks over for
// every frame it moves, to the end of the run. Clips of one stream whose windows follow each other
// in one source (reader_sharing.h) read it through one input instead. Each clip's stretch of the
// reader's samples starts and ends on the samples the clip's own read would have started and ended
// on.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace rk::render {

// One clip's window on its source, in the stream's order.
struct SoundWindow {
  std::string source;
  // Whether the source is read on its picture's clock (source_read.h), else on its own from 0.
  bool timedByPicture = false;
  double fromSec = 0, toSec = 0;
  // The source's sample rate, where it is known: the stretches are counted in its samples.
  std::optional<int> rate;
  // Whether another clip's reader may serve it: a clip whose chain takes its whole stretch.
  bool sharable = false;
  // On a picture's clock: where the container's clock starts (SourceReading's startUs), and how
  // far into it the first picture lies (`leadUs`).
  long long clockStartUs = 0, leadUs = 0;
};

// Samples of a reader: the first one, counted from the reader's first, and how many.
struct Stretch {
  long long start = 0, length = 0;
  bool operator==(const Stretch&) const = default;
};

struct SoundReader {
  // The stream's clips it reads, in order.
  std::vector<std::size_t> clips;
  // Each clip's stretch: the samples its own read would have given. Each starts at or after the
  // end of the one before; the samples between two stretches belong to neither clip.
  std::vector<Stretch> stretches;
  // Where its read ends in its source: a little past its last clip's window, as its last
  // stretch's end, rounded on its own, may lie a sample or two past the read's own rounded length.
  double toSec = 0;
};

// The readers of one stream's clips, each clip in exactly one, in the order of their first clips.
std::vector<SoundReader> soundReaders(const std::vector<SoundWindow>& stream);

// The sample a time falls on at `rate`, the time written with six decimals as the graph writes it
// and rounded as ffmpeg rounds it (half away from 0).
long long sampleAt(double sec, int rate);

}  // namespace rk::render
