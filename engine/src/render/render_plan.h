// The render plan: the one resolved look of a timeline that the export and the live preview both
// draw from, so a caption, a transition or a clip's visibility is decided in one place.
//
// Every time in the plan is in seconds (fields end in Sec, or Ms/Cs where named). The plan resolves
// order, visibility, transitions, captions and the closed compositing choices (fit, blend, crop,
// flip); transform, speed, source window, fades and volume stay on the clip itself (`clipRef`, the
// clip in the seconds view), where each backend reads them.
//
//   track v1 (z 0)  |==A==|==B==|          clips: A (hold 0.5 under B's 1 s crossfade),
//   track t1 (z 1)     |cap|                      B (transition crossfade 1 s), cap (text)
//
// The plan is derived afresh at every publication and render, never stored; its JSON form is what
// the preview receives.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "render/caption_style.h"
#include "timeline/model.h"

namespace rk::render {

struct PlanCanvas {
  int w = 0, h = 0;
  double fps = 30;  // not truncated: the preview turns seconds back into frames at this rate
};

struct ResolvedTransition {
  std::string kind;  // one of TRANSITION_KINDS
  double durSec = 0;
  std::optional<std::string> expr;
};

struct VisibilityWindow {
  double inSec = 0, outSec = 0;
  // How long the clip stays after outSec, under the next clip's centred incoming transition.
  double holdSec = 0;
};

struct PlanCrop {
  double left = 0, right = 0, top = 0, bottom = 0;
};

struct PlanMedia {
  std::string fit = "contain";   // "contain" | "cover"
  std::string blend = "normal";  // normal | multiply | screen | overlay | add
  PlanCrop crop;
  bool flipH = false, flipV = false;
  // Passed through unchanged from the seconds view; null when absent.
  Json color, effects, glow, opacity, rotate;
};

struct PlanClip {
  std::string kind;  // video | image | audio | text
  Json clipRef;      // the seconds-view clip
  double trackZ = 0;
  std::string srcTrackId, srcClipId;
  std::optional<ResolvedTransition> transition;
  VisibilityWindow visibility;
  std::optional<ResolvedText> text;
  PlanMedia media;
};

struct SecondsRenderPlan {
  PlanCanvas canvas;
  double durationSec = 0;
  std::vector<PlanClip> clips;
};

// The plan of a timeline document. Pure; malformed fields resolve to neutral values.
SecondsRenderPlan resolveRenderPlan(const timeline::Timeline& timeline);

// "cover" for exactly "cover", "contain" for anything else.
std::string resolveFit(const Json& fit);

Json toJson(const SecondsRenderPlan& plan);
Json toJson(const PlanClip& clip);

}  // namespace rk::render
