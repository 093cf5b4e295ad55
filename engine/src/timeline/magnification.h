// How far a clip's picture is blown up past its own resolution, and the ceiling on it. Filling a
// 1080x1920 canvas already magnifies 1080p footage 1.8x, 720p 2.7x and 480p 4.0x; a ceiling of 6x
// leaves headroom above each while refusing pictures where fewer than about 180 source pixels
// stretch across the canvas's short side.
#pragma once
#include <optional>
#include <string_view>

#include "timeline/model.h"

namespace rk::timeline {

inline constexpr double MAX_MAGNIFICATION = 6;

struct Dims {
  double w = 0, h = 0;
};

struct MagnificationClamp {
  double requested = 0;  // the peak asked for
  double applied = 0;    // after clamping; equals requested when nothing changed
  bool clamped = false;
};

// "cover" for a clip whose fit is the text "cover", else "contain" (how rendering reads it).
std::string_view fitOf(const Clip& clip);

// The factor the image is magnified by to fill the box: the larger ratio for "cover", the smaller
// for anything else; 1 when any dimension is not above 0. Above 1 invents pixels.
double fitScale(Dims box, Dims image, std::string_view fit);

// The peak magnification over the clip's whole animation: frame 0 and every key of the scale
// curves are tested (eases are monotonic, so a peak lies on a key).
double clipMagnification(const Clip& clip, Dims canvas, Dims source, std::string_view fit);

// How much a box in canvas pixels must shrink to stay within the ceiling; 1 when it already does
// or the source size is unknown. The stage's resize handle stops on it.
double boxShrinkFactor(Dims box, std::optional<Dims> source, std::string_view fit,
                       double max = MAX_MAGNIFICATION);

// The source region visible across the canvas at a magnification, in source pixels.
Dims visibleSourcePx(Dims canvas, double magnification);

// Bounds the clip's scale in place, shrinking every scale track by one factor so the box keeps its
// aspect and an animation its shape. Nothing when the source or canvas size is unknown or the peak
// is not above 0. Text clips are never passed here: their scale is type size.
std::optional<MagnificationClamp> clampClipMagnification(Clip& clip, Dims canvas,
                                                         std::optional<Dims> source,
                                                         std::string_view fit,
                                                         double max = MAX_MAGNIFICATION);

}  // namespace rk::timeline
