// Which clips of a run of pictures share one reader of their source.
//
// The clips of a cut list, laid one after another on a track, often read stretches of the same
// source further and further on. Read each by its own input, the export opened and probed that
// source once per clip, decoded it from the key frame before every stretch, and kept every
// decoder to the end of the run: hundreds of cuts meant hundreds of decoders. A clip whose stretch
// starts where an earlier clip's stretch of the same source ends, or a little later, is read by
// that clip's reader instead: the reader decodes on through the gap, and each clip keeps only its
// own frames. The run's clips are shown in order, so the reader's frames are taken in the order
// it decodes them.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace rk::render {

// The stretch of source time one clip of the run shows, in seconds.
struct SourceStretch {
  // Its source, with how its pictures are drawn: clips share a reader only where both are alike.
  std::string source;
  double fromSec = 0, toSec = 0;
  // Whether another clip's reader may serve it: a video whose stretch holds every frame the clip
  // shows (frames read past the stretch's end are then never shown).
  bool sharable = false;
};

// The most source time a reader decodes on through between two clips' stretches, rather than a
// new reader opening the source and decoding from the key frame before the next stretch: about
// the longest distance between key frames a common encoder leaves (250 frames at 25 fps), so a
// new reader would decode about as much, and it holds its decoder's memory to the end of the run
// (some 60 MB for a 1080x1920 picture).
inline constexpr double READER_GAP_SEC = 10.0;

// For each clip of a run, in the order shown, the clip whose reader it uses: its own index when
// it has a reader of its own, else the first clip of the reader it shares.
std::vector<std::size_t> shareReaders(const std::vector<SourceStretch>& run);

}  // namespace rk::render
