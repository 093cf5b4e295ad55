// Which clips of one stream of the sound mix read their sound through one reader of their source.
//
// The sound of a cut list is two streams of clips, each clip an input of its own: hundreds of
// cuts opened and decoded their sources hundreds of times, and each input brought filters of
// ffmpeg's own (its source, a format change, a trim) that the graph's scheduler looks over for
// every frame it moves, to the end of the run. Clips of one stream whose windows follow each other
// in one source (reader_sharing.h) read it through one input instead. The reader's samples are cut
// where each clip's window starts and ends, on the samples the clip's own read would have started
// and ended on, and each clip's chain takes its stretch as it took its own read.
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
  // The source's sample rate, where it is known: the cuts are counted in its samples.
  std::optional<int> rate;
  // Whether another clip's reader may serve it: a clip whose chain takes its whole stretch.
  bool sharable = false;
  // On a picture's clock: where the container's clock starts (SourceReading's startUs), and how
  // far into it the first picture lies (`leadUs`).
  long long clockStartUs = 0, leadUs = 0;
};

struct SoundReader {
  // The stream's clips it reads, in order.
  std::vector<std::size_t> clips;
  // Where its samples are cut, counted from its first one: the first clip's stretch ends at the
  // first cut, and each later clip's starts at one cut and ends at the next. The samples between
  // two clips' stretches, and after the last one's, belong to none.
  std::vector<long long> cuts;
  // Where its read ends in its source: a little past its last clip's window, as the last cut,
  // rounded on its own, may lie a sample or two past the read's own rounded length.
  double toSec = 0;
};

// The readers of one stream's clips, each clip in exactly one, in the order of their first clips.
std::vector<SoundReader> soundReaders(const std::vector<SoundWindow>& stream);

}  // namespace rk::render
