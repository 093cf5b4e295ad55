#include "render/alpha_stage.h"

#include <algorithm>
#include <cmath>

#include "render/anim_expr.h"
#include "render/export_filters.h"
#include "render/frame_time.h"
#include "render/json_read.h"

namespace rk::render {

namespace {

std::string f6(double x) {
  return fixed(x, 6);
}

// The expression filter rewriting only the alpha plane; `when` limits it to a window of frames.
std::string geqAlpha(const std::string& a, const std::string& when = "") {
  return "geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='" + a + "'" +
         (when.empty() ? "" : ":enable='" + when + "'");
}

// A time written no later than `seconds` itself, so that a frame stamped exactly there is on or
// after it (written to six decimals, frame 20 at 30 fps read 0.666667 and came a frame late).
std::string notAfter(double seconds) {
  return fixed(std::floor(seconds * 1e6 + 1e-3) / 1e6, 6);
}

// The alpha plane ramped linearly over [start, start + length]: from 0 for a fade in (transparent
// before it), to 0 for a fade out (transparent after it). The filter only takes a start from 0 on,
// and steps its factor by whole frames from the first frame it sees at or after the start, its
// length rounded to frames: it ramps as the time does only for a window on whole frames that it
// sees from its start.
std::optional<std::string> alphaFade(const char* type, double start, double length) {
  if (!(start >= 0) || !(length > 0)) return std::nullopt;
  return std::string("fade=t=") + type + ":st=" + notAfter(start) + ":d=" + f6(length) + ":alpha=1";
}

// The alpha plane times a factor in 65536ths, rounded as the native fade rounds it, on the frames
// `when` holds (a lookup table; the colour planes map to themselves).
std::string alphaScaled(long long factor, const std::string& when) {
  return "lut=c0=val:c1=val:c2=val:c3='floor((val*" +
         std::to_string(std::clamp(factor, 0LL, 65535LL)) + "+32768)/65536)':enable='" + when + "'";
}

// The alpha plane times the factor every frame of the timeline takes from a linear ramp over
// [start, start + length]: 0 at and before its start, (t - start) / length inside, 1 from its end
// on. On whole frames seen from the start, the native fade; otherwise (a window starting or ending
// half a frame off, as an odd transition's half does, or a playback starting inside it) each
// frame inside the window scaled by its own factor, and those before it cleared.
std::vector<std::string> alphaRampIn(double start, double length, int fps, long long madeFrom) {
  const double s = start * fps, n = length * fps;
  const bool whole = std::abs(s - std::round(s)) < 1e-6 && std::abs(n - std::round(n)) < 1e-6;
  if (!(n > 1e-9)) return {};
  if (whole && std::llround(s) >= std::max(0LL, madeFrom))
    if (auto fade = alphaFade("in", std::llround(s) / static_cast<double>(fps), length))
      return {*fade};
  const long long first = static_cast<long long>(std::floor(s + 1e-6)) + 1;  // factor above 0
  std::vector<std::string> out = {alphaScaled(0, "lt(t," + frameEdge(first, fps) + ")")};
  for (long long k = first; static_cast<double>(k) < s + n - 1e-6; ++k) {
    // On whole frames, the fade's own steps (a whole run and a playback from inside the window
    // give the same frames); else the timeline's factor to the nearest 65536th.
    const long long factor = whole ? (k - std::llround(s)) * (65536 / std::llround(n))
                                   : std::llround((static_cast<double>(k) - s) / n * 65536);
    out.push_back(
        alphaScaled(factor, "between(t," + frameEdge(k, fps) + "," + frameEdge(k + 1, fps) + ")"));
  }
  return out;
}

// The alpha plane times a constant, through a lookup table (the colour planes map to themselves).
std::string alphaTimes(double factor, const std::string& when) {
  return "lutyuv=y=val:u=val:v=val:a='val*" + f6(std::clamp(factor, 0.0, 1.0)) + "'" +
         (when.empty() ? "" : ":enable='" + when + "'");
}

std::string transitionAlpha(const std::string& kind, const std::string& p) {
  if (kind == "wipe-l") return "alpha(X,Y)*lt(X,W*" + p + ")";
  if (kind == "wipe-r") return "alpha(X,Y)*gt(X,W*(1-" + p + "))";
  if (kind == "whip") {
    std::string s = "clip((" + p + "-X/W+0.12)/0.12,0,1)";
    return "alpha(X,Y)*(" + s + ")*(" + s + ")*(3-2*(" + s + "))";
  }
  if (kind == "dip-to-black" || kind == "dip-to-white") return "alpha(X,Y)*clip(2*" + p + "-1,0,1)";
  return "alpha(X,Y)*" + p;  // crossfade, custom
}

// The incoming transition over its window [start, start + length]. The layer's first frame is at
// the window's start and every kind reaches a factor of 1 at its end, so frames after the window
// are left as they are. (A right wipe's expression, run on, kept the first pixel column out for
// the rest of the clip; a finished wipe covers it.) Every frame takes the factor the timeline gives
// it at its own time.
std::vector<std::string> transitionStage(const ResolvedTransition& tr, double start, int fps,
                                         long long madeFrom) {
  const double length = tr.durSec;
  const std::string& kind = tr.kind;
  if (kind == "crossfade" || kind == "custom") return alphaRampIn(start, length, fps, madeFrom);
  // The dips fade the layer in over the second half of the window only.
  if (kind == "dip-to-black" || kind == "dip-to-white")
    return alphaRampIn(start + length / 2, length / 2, fps, madeFrom);
  std::string p = "clip((T-" + f6(start) + ")/" + f6(length) + ",0,1)";
  return {geqAlpha(transitionAlpha(kind, p), frameWindow(start, start + length, fps))};
}

// A keyframed opacity: the first key's value up to and including its frame (the lead-in
// included), the curve from the frame after it up to the last key's frame, and the last key's value
// from there on. Keys that all lie on one frame (or a list whose last key comes before its first)
// give the first value and then the last.
std::vector<std::string> opacityStage(const Json& curve, double tin, int fps) {
  std::vector<std::string> out;
  auto span = keySpan(curve);
  if (!span) return out;
  const long long curveFrom = frameAt(tin + span->firstT, fps) + 1;
  const long long curveTo = std::max(curveFrom, frameAt(tin + span->lastT, fps));
  const std::string first = frameEdge(curveFrom, fps), last = frameEdge(curveTo, fps);
  if (span->firstV < 1) out.push_back(alphaTimes(span->firstV, "lt(t," + first + ")"));
  if (curveTo > curveFrom)
    out.push_back(geqAlpha("alpha(X,Y)*clip((" + compileFrameCurve(curve, "T", tin, fps) + "),0,1)",
                           "between(t," + first + "," + last + ")"));
  if (span->lastV < 1) out.push_back(alphaTimes(span->lastV, "gt(t," + last + ")"));
  return out;
}

// The clip's fade in and fade out. Apart, each is a native ramp; when they overlap on a short
// clip the envelope is the smaller of the two, which only the expression gives.
std::vector<std::string> fadeStage(double tin, double tout, double fin, double fout) {
  std::optional<std::string> in = fin > 0 ? alphaFade("in", tin, fin) : std::nullopt;
  std::optional<std::string> out = fout > 0 ? alphaFade("out", tout - fout, fout) : std::nullopt;
  bool apart = fin + fout <= tout - tin + 1e-9;
  if (apart && (fin <= 0 || in) && (fout <= 0 || out)) {
    std::vector<std::string> filters;
    if (in) filters.push_back(*in);
    if (out) filters.push_back(*out);
    return filters;
  }
  std::string first = "clip((T-" + f6(tin) + ")/" + f6(fin) + ",0,1)";
  std::string second = "clip((" + f6(tout) + "-T)/" + f6(fout) + ",0,1)";
  std::string env = fin > 0 && fout > 0 ? "min(" + first + "," + second + ")"
                    : fin > 0           ? first
                                        : second;
  return {geqAlpha("alpha(X,Y)*(" + env + ")")};
}

}  // namespace

std::vector<std::string> alphaStage(const AlphaLook& look) {
  std::vector<std::string> out;
  bool rotates = look.rotate.is_number() || isKeyframed(look.rotate);
  auto opacity = numberOf(look.opacity);
  bool constOpacity = opacity && *opacity < 1;
  bool animOpacity = isKeyframed(look.opacity);
  bool fades = look.fadeIn > 0 || look.fadeOut > 0;
  if (!(rotates || constOpacity || animOpacity || look.transition || fades)) return out;

  out.push_back("format=yuva420p");
  if (rotates)
    out.push_back("rotate=a='(" + compileFrameCurve(look.rotate, "t", look.tin, look.fps) +
                  ")*PI/180':c=black@0:ow=iw:oh=ih");
  if (constOpacity) {
    out.push_back("colorchannelmixer=aa=" + fixed(std::clamp(*opacity, 0.0, 1.0), 4));
  } else if (animOpacity) {
    for (std::string& f : opacityStage(look.opacity, look.tin, look.fps))
      out.push_back(std::move(f));
  }
  if (look.transition)
    for (std::string& f :
         transitionStage(*look.transition, look.tin - look.leadIn, look.fps, look.madeFrom))
      out.push_back(std::move(f));
  if (fades)
    for (std::string& f : fadeStage(look.tin, look.tout, look.fadeIn, look.fadeOut))
      out.push_back(std::move(f));
  return out;
}

std::string dipFlashSource(const ResolvedTransition& tr, double start,
                           const std::string& canvasSource, int fps, long long madeFrom) {
  const bool white = tr.kind == "dip-to-white";
  // Opaque by the middle of the window: a ramp over its first half.
  std::string out =
      std::string("color=c=") + (white ? "white" : "black") + ":" + canvasSource + ",format=rgba";
  for (const std::string& f : alphaRampIn(start, tr.durSec / 2, fps, madeFrom)) out += "," + f;
  return out;
}

}  // namespace rk::render
