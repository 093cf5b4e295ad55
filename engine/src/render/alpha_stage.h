// The alpha stage of a picture layer and the flash of a dip transition: the filters that make a
// layer partly transparent over time.
//
// A per-pixel expression (`geq`) is the costliest filter of the graph, so each one runs only over
// the frames it changes and every frame outside passes through untouched:
//
//   layer  |---- lead-in ----|------------ clip ------------|-- hold --|
//   wipe   [ expression, switched on for its window ]           (after it: factor 1, untouched)
//   dissolve, dips, fades: the native `fade` filter with alpha=1 (the same linear ramp) where
//                          its window lies on whole frames, else a factor per frame
//   keyframed opacity: [ constant ][ expression between first and last key ][ constant ]
//                       lookup table                                          lookup table
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "render/render_plan.h"

namespace rk::render {

struct AlphaLook {
  double tin = 0, tout = 0;  // the clip on the timeline, seconds
  double leadIn = 0;         // half the incoming transition: the layer starts this much earlier
  Json rotate, opacity;      // Animatable (clip-relative seconds) or null
  std::optional<ResolvedTransition> transition;
  double fadeIn = 0, fadeOut = 0;  // seconds
  int fps = 30;                    // the canvas rate: its frames decide every window
  long long madeFrom = 0;          // the first canvas frame the run makes (a playback's)
};

// The alpha stage's filters in order (format, rotation, opacity, transition, fades), or none when
// the layer stays opaque.
std::vector<std::string> alphaStage(const AlphaLook& look);

// The full-canvas flash source of a dip transition, white or black, fully opaque by the cut.
// `canvasSource` is the colour source's size, rate and duration ("s=WxH:r=N:d=D"), whose first
// frame is canvas frame `madeFrom`.
std::string dipFlashSource(const ResolvedTransition& transition, double start,
                           const std::string& canvasSource, int fps, long long madeFrom);

}  // namespace rk::render
