/*
 * Measures how much a clip's picture is enlarged and shrinks its scale when that passes a ceiling.
 * The scale values give a box in canvas pixels, and the box over the source size gives the
 * magnification. The largest box is sought at frame 0 and at every scale key. Clamping derives one
 * factor from that peak and applies it to the scale tracks in use, then measures again.
 */
#include "timeline/magnification.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "timeline/anim.h"
#include "timeline/frames.h"
#include "timeline/keyframe.h"

namespace rk::timeline {

namespace {

bool positive(Dims d) {
  return d.w > 0 && d.h > 0;
}

// The clip's box at a clip-relative frame; an axis without its own value reads `scale`.
Dims boxAt(const Clip& clip, Dims canvas, double time) {
  // Stands in for the fields of a missing transform, so the references below have something to
  // bind to.
  std::optional<Animatable> none;
  const Transform* tr = clip.transform ? &*clip.transform : nullptr;
  const auto& scale = tr ? tr->scale : none;
  const auto& sxv = tr ? tr->scale_x : none;
  const auto& syv = tr ? tr->scale_y : none;
  double s = hasVal(scale) ? sampleAnim(scale, time, 1) : 1;
  // An axis value replaces `scale` and is not multiplied by it: scale 2 with scale_x 0.5 on
  // 1080x1920 gives a box of 540x3840.
  double sx = hasVal(sxv) ? sampleAnim(sxv, time, 1) : s;
  double sy = hasVal(syv) ? sampleAnim(syv, time, 1) : s;
  return {sx * canvas.w, sy * canvas.h};
}

// Returns the box rather than its factor, because the clamp needs both and can derive the factor
// from the box.
Dims peakBox(const Clip& clip, Dims canvas, Dims source, std::string_view fit) {
  std::vector<std::optional<Animatable>> curves;
  if (clip.transform)
    curves = {clip.transform->scale, clip.transform->scale_x, clip.transform->scale_y};
  Dims best = boxAt(clip, canvas, 0);
  double bestScale = fitScale(best, source, fit);
  for (Frame t : keyframeTimes(curves)) {
    Dims box = boxAt(clip, canvas, static_cast<double>(t));
    double m = fitScale(box, source, fit);
    if (m > bestScale) {
      best = box;
      bestScale = m;
    }
  }
  return best;
}

void multiply(std::optional<Animatable>& value, double k) {
  if (!value) {
    // An absent scale counts as 1, so multiplying it leaves k itself.
    value = Animatable(k);
  } else if (value->isConstant()) {
    value = Animatable(value->constant() * k);
  } else {
    // Only the values change; key times and eases stay.
    for (Keyframe& key : value->keys()) key.v *= k;
  }
}

}  // namespace

// The views point at literals, not into the clip, so they stay valid after the clip is gone.
std::string_view fitOf(const Clip& clip) {
  if (clip.fit) {
    const std::string* s = clip.fit->string();
    if (s && *s == "cover") return "cover";
  }
  return "contain";
}

double fitScale(Dims box, Dims image, std::string_view fit) {
  if (!positive(box) || !positive(image)) return 1;
  // A 1920x1080 image in a 1080x1920 box has ratios 0.5625 and about 1.78: "contain" takes the
  // first, "cover" the second.
  double rx = box.w / image.w, ry = box.h / image.h;
  return fit == "cover" ? std::max(rx, ry) : std::min(rx, ry);
}

double clipMagnification(const Clip& clip, Dims canvas, Dims source, std::string_view fit) {
  return fitScale(peakBox(clip, canvas, source, fit), source, fit);
}

double boxShrinkFactor(Dims box, std::optional<Dims> source, std::string_view fit, double max) {
  if (!source) return 1;
  double m = fitScale(box, *source, fit);
  // At magnification 9 with a ceiling of 6 the box must shrink to 6/9 of its size.
  return m > max ? max / m : 1;
}

Dims visibleSourcePx(Dims canvas, double magnification) {
  // A magnification of 0 or less is read as 1, which keeps the division defined. 1080x1920 at 6
  // shows 180x320.
  double m = magnification > 0 ? magnification : 1;
  return {roundHalfUp(canvas.w / m), roundHalfUp(canvas.h / m)};
}

std::optional<MagnificationClamp> clampClipMagnification(Clip& clip, Dims canvas,
                                                         std::optional<Dims> source,
                                                         std::string_view fit, double max) {
  if (!source || !positive(*source) || !positive(canvas)) return std::nullopt;
  Dims peak = peakBox(clip, canvas, *source, fit);
  double requested = fitScale(peak, *source, fit);
  if (!(requested > 0)) return std::nullopt;
  double k = boxShrinkFactor(peak, source, fit, max);
  // The exact comparison works because boxShrinkFactor returns a literal 1 when no shrinking is
  // needed.
  if (k == 1) return MagnificationClamp{requested, requested, false};

  if (!clip.transform) clip.transform = Transform{};
  Transform& tr = *clip.transform;
  bool axesOwn = hasVal(tr.scale_x) && hasVal(tr.scale_y);
  // `scale` feeds each axis without a value of its own, so it must shrink even when absent, where
  // it becomes k. With both axes set the box ignores it, and an absent one stays absent.
  if (hasVal(tr.scale) || !axesOwn) multiply(tr.scale, k);
  if (hasVal(tr.scale_x)) multiply(tr.scale_x, k);
  if (hasVal(tr.scale_y)) multiply(tr.scale_y, k);
  return MagnificationClamp{requested, clipMagnification(clip, canvas, *source, fit), true};
}

}  // namespace rk::timeline
