#include "render/reader_sharing.h"

#include <optional>

namespace rk::render {

std::vector<std::size_t> shareReaders(const std::vector<SourceStretch>& run) {
  std::vector<std::size_t> readerOf(run.size());
  // Each reader's latest clip.
  std::vector<std::size_t> latest;
  for (std::size_t k = 0; k < run.size(); ++k) {
    readerOf[k] = k;
    const SourceStretch& s = run[k];
    if (!s.sharable) continue;
    // The reader that has least to decode on through to reach this stretch. One whose last
    // stretch ends after this one starts would have passed its frames already.
    std::optional<std::size_t> best;
    double bestGap = 0;
    for (std::size_t r = 0; r < latest.size(); ++r) {
      const SourceStretch& before = run[latest[r]];
      const double gap = s.fromSec - before.toSec;
      if (before.source != s.source || gap < -1e-6 || gap > READER_GAP_SEC) continue;
      if (!best || gap < bestGap) {
        best = r;
        bestGap = gap;
      }
    }
    if (best) {
      readerOf[k] = readerOf[latest[*best]];
      latest[*best] = k;
    } else {
      latest.push_back(k);
    }
  }
  return readerOf;
}

}  // namespace rk::render
