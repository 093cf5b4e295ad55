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

// The alpha plane ramped linearly over [start, start + length]: from 0 for a fade in (transparent
// before it), to 0 for a fade out (transparent after it). The filter only takes a start from 0 on.
std::optional<std::string> alphaFade(const char* type, double start, double length) {
  if (!(start >= 0) || !(length > 0)) return std::nullopt;
  return std::string("fade=t=") + type + ":st=" + f6(start) + ":d=" + f6(length) + ":alpha=1";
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
// the rest of the clip; a finished wipe covers it.)
std::string transitionStage(const ResolvedTransition& tr, double start, int fps) {
  const double length = tr.durSec;
  const std::string& kind = tr.kind;
  std::optional<std::string> ramp;
  if (kind == "crossfade" || kind == "custom") ramp = alphaFade("in", start, length);
  // The dips fade the layer in over the second half of the window only.
  if (kind == "dip-to-black" || kind == "dip-to-white")
    ramp = alphaFade("in", start + length / 2, length / 2);
  if (ramp) return *ramp;
  std::string p = "clip((T-" + f6(start) + ")/" + f6(length) + ",0,1)";
  return geqAlpha(transitionAlpha(kind, p), frameWindow(start, start + length, fps));
}

// A keyframed opacity: the curve between its first and last key, the first key's value before
// it (the lead-in included) and the last key's after it.
std::vector<std::string> opacityStage(const Json& curve, double tin, int fps) {
  std::vector<std::string> out;
  auto span = keySpan(curve);
  if (!span) return out;
  double from = tin + span->firstT, to = tin + span->lastT;
  if (span->lastT <= span->firstT) {
    if (span->firstV < 1) out.push_back(alphaTimes(span->firstV, ""));
    return out;
  }
  // The three windows meet between frames: the curve runs from the first key's frame up to the
  // last key's, whose frame on takes the last value.
  const std::string first = frameEdge(frameAt(from, fps), fps);
  const std::string last = frameEdge(frameAt(to, fps), fps);
  if (span->firstV < 1) out.push_back(alphaTimes(span->firstV, "lt(t," + first + ")"));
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
    out.push_back(transitionStage(*look.transition, look.tin - look.leadIn, look.fps));
  if (fades)
    for (std::string& f : fadeStage(look.tin, look.tout, look.fadeIn, look.fadeOut))
      out.push_back(std::move(f));
  return out;
}

std::string dipFlashSource(const ResolvedTransition& tr, double start,
                           const std::string& canvasSource) {
  bool white = tr.kind == "dip-to-white";
  // Opaque by the middle of the window: a ramp over its first half.
  if (auto ramp = alphaFade("in", start, tr.durSec / 2))
    return std::string("color=c=") + (white ? "white" : "black") + ":" + canvasSource +
           ",format=rgba," + *ramp;
  std::string c = white ? "255" : "0";
  return "color=c=black:" + canvasSource + ",format=rgba,geq=r='" + c + "':g='" + c + "':b='" + c +
         "':a='255*clip(2*(T-" + f6(start) + ")/" + f6(tr.durSec) + ",0,1)'";
}

}  // namespace rk::render
