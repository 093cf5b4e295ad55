/*
 * Works out a project's new frame size and rate from loosely typed arguments, then applies them to
 * the timeline. resolveCanvas only computes: it returns either a checked canvas, perhaps with a
 * note, or an error text. setProjectSettings feeds it the stored settings, throws on an error, and
 * otherwise writes what changed. Clip positions and lengths are counted in frames, so a new rate
 * also rescales every clip, track by track and in start order.
 */
#include "timeline/canvas.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <vector>

#include "timeline/anim_props.h"
#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/keyframe.h"

namespace rk::timeline {

namespace {

const AspectPreset* aspectPreset(std::string_view key) {
  for (const auto& a : ASPECT)
    if (a.key == key) return &a;
  return nullptr;
}

const QualityPreset* qualityPreset(std::string_view key) {
  for (const auto& q : QUALITY_SHORT)
    if (q.key == key) return &q;
  return nullptr;
}

// An explicit null counts as not given, the same as a missing key.
bool given(const JsonValue& args, std::string_view key) {
  return args.has(key) && !args.get(key).isNull();
}

// The integer part of a number, or the fallback when the value is not one.
double intPart(const JsonValue& v, double fallback) {
  auto n = v.number();
  return n ? std::trunc(*n) : fallback;
}

// A value as the caller gave it, for a message.
std::string asGiven(const JsonValue& v) {
  if (const std::string* s = v.string()) return *s;
  if (auto n = v.number()) return formatNumber(*n);
  return v.dump();
}

// Reads the ratio from the key's text, so "2.4:1" gives 2.4; the preset's pixel size serves only
// when the text does not parse.
double aspectRatio(const AspectPreset& a) {
  auto colon = a.key.find(':');
  double x = 0, y = 0;
  auto lhs = a.key.substr(0, colon), rhs = a.key.substr(colon + 1);
  auto r1 = std::from_chars(lhs.data(), lhs.data() + lhs.size(), x);
  auto r2 = std::from_chars(rhs.data(), rhs.data() + rhs.size(), y);
  if (r1.ec == std::errc() && r2.ec == std::errc() && y > 0) return x / y;
  return static_cast<double>(a.width) / a.height;
}

// Rounded, then down to an even number, at least 2: odd frame sizes break some encoders.
double even(double n) {
  double r = roundHalfUp(n);
  // For example 853.33 rounds to 853, and the remainder of 1 brings it down to 852.
  r -= std::fmod(r, 2.0);
  return std::max(2.0, r);
}

// Scales the shorter edge to t and the longer one in proportion. The longer edge is computed
// first, from the old pair, because overwriting the shorter one earlier would spoil the ratio.
// 1920x1080 with t 720 gives 720 * 1920 / 1080 = 1280, so 1280x720.
void scaleToShortEdge(double& w, double& h, double t) {
  if (w <= h) {
    double nh = even(t * h / w);
    w = even(t);
    h = nh;
  } else {
    double nw = even(t * w / h);
    h = even(t);
    w = nw;
  }
}

std::string sizeText(double w, double h) {
  return formatNumber(w) + "x" + formatNumber(h);
}

Frame scaled(double x, double ratio) {
  return static_cast<Frame>(roundHalfUp(x * ratio));
}

// `floor` is the end of the previous clip on the track after rescaling; it keeps rounding from
// making neighbours overlap. Three one-frame clips at 0, 1 and 2 with ratio 0.5 each keep the
// minimum length of 1; the third would start at 1 but is pushed to 2. Clips must therefore arrive
// in start order, and one without a span leaves the floor alone.
void rescaleClip(Clip& c, double ratio, Frame& floor) {
  if (c.hasSpan()) {
    Frame length = std::max<Frame>(1, scaled(static_cast<double>(c.length()), ratio));
    Frame start = std::max(scaled(static_cast<double>(*c.timeline_in), ratio), floor);
    c.timeline_in = start;
    c.timeline_out = start + length;
    floor = start + length;
  }
  if (c.source_in) {
    Frame oldIn = *c.source_in;
    c.source_in = scaled(static_cast<double>(oldIn), ratio);
    if (c.source_out) {
      // In the last branch below, c.length() is already the rescaled length, so the timeline edges
      // must be set before this. With ratio 2 and speed 2, a clip of 30 frames from source frame
      // 10 becomes 60 frames from 20, and its window ends at 20 + 60 * 2 = 140.
      double speed = c.speed && *c.speed > 0 ? *c.speed : 1;
      // A looping or stretched clip's window is not derived from its length, so it scales with
      // everything else; otherwise the window follows the timing rule.
      if (c.fillsSlot() || !c.hasSpan())
        c.source_out =
            std::max(*c.source_in + 1, scaled(static_cast<double>(*c.source_out), ratio));
      else
        c.source_out = *c.source_in + scaled(static_cast<double>(c.length()), speed);
    }
  }
  // Rounding can put two keys on one frame (3 and 4 at ratio 0.5 both become 2), so the list goes
  // through normalizeKeyframes again. Constants carry no times and are skipped.
  for (const AnimProp& p : ANIM_PROPS) {
    std::optional<Animatable>* field = animField(c, p.path);
    if (!field || !*field || (*field)->isConstant()) continue;
    for (Keyframe& k : (*field)->keys()) k.t = scaled(static_cast<double>(k.t), ratio);
    (*field)->keys() = normalizeKeyframes(std::move((*field)->keys()));
  }
  // Fades and the transition have no minimum of one frame as the length does: a one-frame fade at
  // ratio 0.4 becomes 0.
  if (c.fade) {
    if (c.fade->in) c.fade->in = static_cast<double>(scaled(*c.fade->in, ratio));
    if (c.fade->out) c.fade->out = static_cast<double>(scaled(*c.fade->out, ratio));
  }
  if (c.transition_in && c.transition_in->duration)
    c.transition_in->duration = static_cast<double>(scaled(*c.transition_in->duration, ratio));
}

void rescaleFrames(Timeline& timeline, double ratio) {
  for (Track& track : timeline.tracks) {
    // rescaleClip's floor relies on ascending starts. The sort is stable, so clips with the same
    // start keep their order, and a clip without a start sorts as 0. The new order stays on the
    // track.
    std::stable_sort(track.clips.begin(), track.clips.end(), [](const Clip& a, const Clip& b) {
      return a.timeline_in.value_or(0) < b.timeline_in.value_or(0);
    });
    Frame floor = 0;
    for (Clip& c : track.clips) rescaleClip(c, ratio, floor);
  }
}

// Reads one canvas field as a whole number. Missing, non-finite and zero values give the fallback,
// as does a fraction such as 0.5 that truncates to zero; negative values pass through.
double currentPart(const std::optional<Canvas>& canvas, std::optional<double> Canvas::*field,
                   double fallback) {
  if (!canvas || !((*canvas).*field)) return fallback;
  double v = std::trunc(*((*canvas).*field));
  return std::isfinite(v) && v != 0 ? v : fallback;
}

}  // namespace

std::string aspectLabel(int width, int height) {
  // 1920 and 1080 share 120, giving "16:9". The divisor is 0 only when both edges are 0, and
  // replacing it with 1 avoids dividing by zero.
  int g = std::gcd(width, height);
  if (g == 0) g = 1;
  return std::to_string(width / g) + ":" + std::to_string(height / g);
}

// Precedence for the size is width with height, then aspect_ratio, then quality; a lone edge is an
// error only when no preset was chosen. Refusals come back as text with no canvas, and nothing is
// modified.
CanvasResolution resolveCanvas(const JsonValue& input, const CanvasSize& current) {
  JsonValue args = input.isObject() ? input : JsonValue::object();
  JsonValue size = args.get("size");
  // Fields inside a `size` record are lifted to the top level and replace fields of the same name
  // there.
  if (size.isObject())
    for (const std::string& key : size.keys()) args.set(key, size.get(key));

  bool hasFps = given(args, "fps"), hasW = given(args, "width"), hasH = given(args, "height");
  bool hasAspect = given(args, "aspect_ratio"), hasQuality = given(args, "quality");
  if (!hasFps && !hasW && !hasH && !hasAspect && !hasQuality)
    return {std::nullopt, "pass at least one of: fps, width+height, aspect_ratio, quality"};

  double fps = current.fps;
  if (hasFps) {
    // Truncation comes before the range check, so 29.97 becomes 29 and 0.5 becomes 0, which is
    // refused. A value that is not a number keeps the current rate.
    fps = intPart(args.get("fps"), current.fps);
    if (fps < MIN_FPS || fps > MAX_FPS)
      return {std::nullopt, "fps must be between 1 and 120 (got " + asGiven(args.get("fps")) + ")"};
  }

  JsonValue aspectValue = args.get("aspect_ratio"), qualityValue = args.get("quality");
  const std::string* aspectText = aspectValue.string();
  const std::string* qualityText = qualityValue.string();
  const AspectPreset* aspect = nullptr;
  const QualityPreset* quality = nullptr;
  if (aspectText) {
    aspect = aspectPreset(*aspectText);
    if (!aspect)
      return {std::nullopt, "unknown aspect_ratio '" + *aspectText +
                                "' (use one of: 16:9, 9:16, 1:1, 4:3, 2.4:1, 9:14)"};
  }
  if (qualityText) {
    quality = qualityPreset(*qualityText);
    if (!quality)
      return {std::nullopt,
              "unknown quality '" + *qualityText + "' (use one of: 720p, 1080p, 2K, 4K)"};
  }

  double w = current.width, h = current.height;
  std::optional<std::string> note;
  if (hasW && hasH) {
    w = intPart(args.get("width"), current.width);
    h = intPart(args.get("height"), current.height);
    std::vector<std::string> conflicts;
    // The explicit size stands whatever the presets say; they are only compared, with 5%
    // tolerance. Against 16:9 (1.778), 1920x1088 (1.765) agrees while 1080x1080 (1.0) is named in
    // the note. The test on h avoids dividing by zero; such a size is refused further down.
    if (aspect && h != 0) {
      double ratio = aspectRatio(*aspect);
      if (std::fabs(ratio - w / h) > 0.05 * ratio)
        conflicts.push_back("aspect_ratio \"" + std::string(aspect->key) + "\"");
    }
    if (quality) {
      double shortest = std::min(w, h);
      if (std::fabs(quality->shortEdge - shortest) > 0.05 * std::fabs(shortest))
        conflicts.push_back("quality \"" + std::string(quality->key) + "\"");
    }
    if (!conflicts.empty()) {
      std::string joined = conflicts[0];
      for (std::size_t i = 1; i < conflicts.size(); ++i) joined += " and " + conflicts[i];
      note = "used your explicit " + sizeText(w, h) + "; ignored " + joined + " — they disagreed.";
    }
  } else if (aspect) {
    // The preset's own pixels are the size unless a quality is given too; then they supply just
    // the shape.
    w = aspect->width;
    h = aspect->height;
    if (quality) scaleToShortEdge(w, h, quality->shortEdge);
    if (hasW || hasH)
      note = "used aspect_ratio; ignored the lone width/height — pass BOTH for an exact size.";
  } else if (quality) {
    // Quality alone keeps the current shape and orientation: 1080x1920 with a short edge of 720
    // becomes 720x1280.
    scaleToShortEdge(w, h, quality->shortEdge);
    if (hasW || hasH)
      note = "used quality; ignored the lone width/height — pass BOTH for an exact size.";
  } else if (hasW || hasH) {
    return {std::nullopt, std::string("width and height must be given together (got only ") +
                              (hasW ? "width" : "height") + "). Omit both to keep the current " +
                              sizeText(current.width, current.height) +
                              ", or use aspect_ratio/quality."};
  }

  // This must precede the range check: comparisons with NaN are false, so NaN would pass it and
  // reach the cast to int, which is undefined for such a value.
  if (!std::isfinite(w) || !std::isfinite(h))
    return {std::nullopt, "width and height must be numbers"};
  if (w < MIN_EDGE || w > MAX_EDGE || h < MIN_EDGE || h > MAX_EDGE)
    return {std::nullopt, "canvas must be 64..8192px on each edge (got " + sizeText(w, h) +
                              "). Omit width/height to keep the current " +
                              sizeText(current.width, current.height) +
                              ", or use aspect_ratio/quality."};
  return {ResolvedCanvas{static_cast<int>(w), static_cast<int>(h), static_cast<int>(fps), note},
          ""};
}

JsonValue setProjectSettings(Timeline& timeline, const JsonValue& args) {
  CanvasSize current{static_cast<int>(currentPart(timeline.canvas, &Canvas::width, 0)),
                     static_cast<int>(currentPart(timeline.canvas, &Canvas::height, 0)),
                     static_cast<int>(currentPart(timeline.canvas, &Canvas::fps, 30))};
  // A negative stored rate gets past currentPart, and the rescale ratio below divides by this
  // number.
  if (current.fps <= 0) current.fps = 30;
  CanvasResolution resolution = resolveCanvas(args, current);
  // Thrown before the first write, so refused arguments leave the timeline as it was.
  if (!resolution.canvas) throw OpError(resolution.error);
  const ResolvedCanvas& next = *resolution.canvas;

  if (!timeline.canvas) timeline.canvas = Canvas{};
  JsonValue changed = JsonValue::array();
  bool fpsChanged = next.fps != current.fps;
  if (fpsChanged) {
    // The ratio is new over old: going from 30 to 60 fps doubles frame numbers, so clips keep
    // their place in seconds up to rounding.
    rescaleFrames(timeline, static_cast<double>(next.fps) / current.fps);
    timeline.canvas->fps = next.fps;
    changed.push("fps");
  }
  if (next.width != current.width || next.height != current.height) {
    timeline.canvas->width = next.width;
    timeline.canvas->height = next.height;
    changed.push("resolution");
  }

  JsonValue result = JsonValue::object();
  result.set("fps", next.fps);
  result.set("resolution", std::to_string(next.width) + "x" + std::to_string(next.height));
  result.set("aspect_ratio", aspectLabel(next.width, next.height));
  result.set("changed", changed);
  std::optional<std::string> note = next.note;
  if (fpsChanged) {
    // The resolver's note is kept in front, so a conflict it reports is not lost.
    std::string rescaled = "clip frames rescaled to " + std::to_string(next.fps) +
                           "fps — re-read get_timeline before frame-based edits";
    note = note ? *note + " " + rescaled : rescaled;
  } else if (!note && changed.empty()) {
    note = "settings already matched — nothing changed";
  }
  if (note) result.set("note", *note);
  return result;
}

}  // namespace rk::timeline
