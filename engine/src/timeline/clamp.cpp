#include "timeline/clamp.h"

#include <algorithm>
#include <limits>

#include "timeline/frames.h"

namespace rk::timeline {

namespace {

void bound(std::optional<double>& v, double lo, double hi, const std::string& label,
           std::vector<std::string>& notes) {
  if (!v) return;
  double c = std::clamp(*v, lo, hi);
  if (c != *v) {
    notes.push_back(label + " " + formatNumber(*v) + "->" + formatNumber(c));
    *v = c;
  }
}

void boundConstant(std::optional<Animatable>& a, double lo, double hi, const std::string& label,
                   std::vector<std::string>& notes) {
  if (!a || !a->isConstant()) return;
  std::optional<double> v = a->constant();
  bound(v, lo, hi, label, notes);
  *a = Animatable(*v);
}

void scalePair(std::optional<double>& a, std::optional<double>& b, const std::string& label,
               std::vector<std::string>& notes) {
  double sum = a.value_or(0) + b.value_or(0);
  if (sum < 0.99) return;
  double k = 0.98 / sum;
  if (a) *a *= k;
  if (b) *b *= k;
  notes.push_back(label + " scaled to <1");
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// False only when clampClipValues would change nothing and note nothing: no constant opacity or
// volume out of range (NaN counts as out) and none of the records it bounds.
bool mayNeedClamp(const Clip& clip) {
  if (clip.opacity && clip.opacity->isConstant()) {
    const double v = clip.opacity->constant();
    if (!(v >= 0 && v <= 1)) return true;
  }
  if (clip.volume && clip.volume->isConstant()) {
    const double v = clip.volume->constant();
    if (!(v >= 0)) return true;
  }
  return clip.glow || clip.crop || clip.duck || clip.fade;
}

}  // namespace

double clampFadeFrames(double frames, double length) {
  return std::clamp(frames, 0.0, std::max(0.0, length));
}

std::vector<std::string> clampClipValues(Clip& clip, std::optional<double> length) {
  std::vector<std::string> notes;
  boundConstant(clip.opacity, 0, 1, "opacity", notes);
  boundConstant(clip.volume, 0, kInf, "volume", notes);
  if (clip.glow) {
    if (!clip.glow->record) {
      bound(clip.glow->amount, 0, 100, "glow", notes);
    } else {
      bound(clip.glow->amount, 0, 100, "glow.amount", notes);
      bound(clip.glow->opacity, 0, 1, "glow.opacity", notes);
    }
  }
  if (clip.crop) {
    Crop& c = *clip.crop;
    bound(c.left, 0, 0.98, "crop.left", notes);
    bound(c.top, 0, 0.98, "crop.top", notes);
    bound(c.right, 0, 0.98, "crop.right", notes);
    bound(c.bottom, 0, 0.98, "crop.bottom", notes);
    scalePair(c.left, c.right, "crop.left+right", notes);
    scalePair(c.top, c.bottom, "crop.top+bottom", notes);
  }
  if (clip.duck) {
    bound(clip.duck->ratio, 1, kInf, "duck.ratio", notes);
    bound(clip.duck->threshold, 0.001, 1, "duck.threshold", notes);
  }
  if (clip.fade && length) {
    double hi = std::max(0.0, *length);
    bound(clip.fade->in, 0, hi, "fade.in", notes);
    bound(clip.fade->out, 0, hi, "fade.out", notes);
  }
  return notes;
}

std::vector<std::string> clampTimelineValues(Timeline& timeline) {
  std::vector<std::string> notes;
  for (Track& t : timeline.tracks) {
    std::string prefix = t.id ? *t.id : "?";
    const ClipList& clips = t.clips;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      // Only a clip that may need clamping is taken for writing, so untouched tracks stay shared.
      if (!mayNeedClamp(clips[i])) continue;
      Clip& c = t.clips[i];
      std::optional<double> length;
      if (c.timeline_in && c.timeline_out)
        length = static_cast<double>(*c.timeline_out - *c.timeline_in);
      for (std::string& n : clampClipValues(c, length))
        notes.push_back(prefix + ".clips[" + std::to_string(i) + "]: " + n);
    }
  }
  return notes;
}

}  // namespace rk::timeline
