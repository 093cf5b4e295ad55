// Times one move, one ripple delete and one validation pass on the 2,000-clip benchmark timeline,
// each printed as a ratio to a plain deep copy of the same document measured in this run. Every
// operation is timed on its own fresh copy, so the copy itself is not part of its time.
#include <functional>

#include "harness.h"
#include "timeline/clip_edits.h"
#include "timeline/placement.h"
#include "timeline/validate.h"

using namespace rk::timeline;

namespace {

// The median time of op on a fresh copy of base each run (the copy made before the clock).
double onFreshCopy(const Timeline& base, const std::function<void(Timeline&)>& op) {
  Timeline work;
  return rk::bench::medianMicros([&] { work = base; }, [&] { op(work); });
}

}  // namespace

int main() {
  const Timeline base = rk::bench::benchTimeline(/*linkedPairs=*/true);
  volatile std::size_t sink = 0;

  const double copy = rk::bench::copyMicros(base);
  const double move = onFreshCopy(base, [](Timeline& t) {
    moveClips(t, {{"c0_100", JsonValue(4001), std::nullopt}});
  });
  const double ripple = onFreshCopy(base, [](Timeline& t) {
    RippleDeleteArgs args;
    args.track_id = "v2";
    // The gap after a clip: every sync-locked track shifts 10 frames earlier.
    args.start = JsonValue(4030);
    args.end = JsonValue(4040);
    rippleDelete(t, args);
  });
  const double validate =
      onFreshCopy(base, [&](Timeline& t) { sink = sink + validateTimeline(t).size(); });

  rk::bench::printBaseline(copy);
  rk::bench::printRatio("move one clip", move, copy);
  rk::bench::printRatio("ripple delete", ripple, copy);
  rk::bench::printRatio("validation pass", validate, copy);
  return 0;
}
