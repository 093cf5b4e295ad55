#include "render/render_plan.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/json_read.h"
#include "timeline/document_json.h"
#include "timeline/helpers.h"
#include "timeline/transition.h"
#include "timeline/visibility.h"

namespace rk::render {

namespace tl = rk::timeline;

namespace {

constexpr std::array<std::string_view, 5> BLEND_KINDS = {"normal", "multiply", "screen", "overlay",
                                                         "add"};
constexpr std::array<std::string_view, 4> CLIP_KINDS = {"video", "image", "audio", "text"};

std::string planKind(const tl::Clip& clip) {
  std::string kind = tl::clipKind(clip);
  for (std::string_view k : CLIP_KINDS)
    if (kind == k) return kind;
  return "video";
}

bool hasPlanKind(const tl::Clip& clip) {
  return clip.kind &&
         std::find(CLIP_KINDS.begin(), CLIP_KINDS.end(), *clip.kind) != CLIP_KINDS.end();
}

// A clip stored before clips carried a kind goes by its media, so a legacy music clip is heard
// rather than drawn as an empty picture layer. The kind is written into a copy before anything
// reads it: the track gate decides which tracks sound by the kinds their clips carry.
const tl::Timeline& withKinds(const tl::Timeline& timeline, std::optional<tl::Timeline>& copy) {
  bool complete = std::all_of(timeline.tracks.begin(), timeline.tracks.end(), [](const auto& t) {
    return std::all_of(t.clips.begin(), t.clips.end(), hasPlanKind);
  });
  if (complete) return timeline;
  copy = timeline;
  for (tl::Track& track : copy->tracks)
    for (tl::Clip& clip : track.clips)
      if (!hasPlanKind(clip)) clip.kind = planKind(clip);
  return *copy;
}

std::optional<ResolvedTransition> resolveTransition(const tl::Clip& clip, const Json& svClip) {
  auto parsed = tl::parseTransitionIn(clip);
  if (!parsed) return std::nullopt;
  ResolvedTransition t;
  bool known = std::find(tl::TRANSITION_KINDS.begin(), tl::TRANSITION_KINDS.end(), parsed->kind) !=
               tl::TRANSITION_KINDS.end();
  t.kind = known ? parsed->kind : "crossfade";
  // The seconds view holds the duration in seconds; the typed clip only decided validity.
  t.durSec = numberAt(at(svClip, "transition_in"), "duration").value_or(0);
  t.expr = parsed->expr;
  return t;
}

// Whether a clip is a picture that is actually drawn: only such a clip can take over from the one
// before it under a transition. Audio and text clips, and clips that do not play, are looked past.
bool drawsPicture(const tl::Clip& clip) {
  const std::string kind = planKind(clip);
  return kind != "audio" && kind != "text" && tl::clipPlays(clip);
}

// For each clip of a track, the index of the next clip after it that draws a picture (the clip
// count when none does). Found in one pass from the end: a look ahead from every clip was
// quadratic, and a track of 20,000 captions held a worker for over a minute.
std::vector<std::size_t> nextPictures(const tl::Track& track) {
  std::vector<std::size_t> next(track.clips.size());
  std::size_t following = track.clips.size();
  for (std::size_t k = track.clips.size(); k-- > 0;) {
    next[k] = following;
    if (drawsPicture(track.clips[k])) following = k;
  }
  return next;
}

// How long a clip stays on the canvas after its end so that the next drawn picture's (at `next`)
// centred incoming transition has it underneath:
//   |==A==|==B==|   B.transition 1 s  ->  A holds 0.5 s (until the middle of B's window)
//   |==A==| |==B==| (a gap)           ->  A holds 0
double holdAfter(const tl::Track& track, const Json& svClips, std::size_t next, double outSec) {
  if (next >= track.clips.size()) return 0;
  const Json& svNext = svClips[next];
  auto transition = resolveTransition(track.clips[next], svNext);
  if (!transition) return 0;
  double nextIn = numberAt(svNext, "timeline_in").value_or(0);
  if (nextIn > outSec + 0.0001) return 0;
  return std::max(0.0, nextIn + transition->durSec / 2 - outSec);
}

double cropEdge(const Json& crop, const char* key) {
  auto v = numberAt(crop, key);
  return v && *v > 0 && *v < 1 ? *v : 0;
}

PlanMedia resolveMedia(const Json& clip) {
  PlanMedia m;
  m.fit = resolveFit(at(clip, "fit"));
  if (const std::string* b = textAt(clip, "blend"))
    if (std::find(BLEND_KINDS.begin(), BLEND_KINDS.end(), *b) != BLEND_KINDS.end()) m.blend = *b;
  const Json& crop = at(clip, "crop");
  m.crop = {cropEdge(crop, "left"), cropEdge(crop, "right"), cropEdge(crop, "top"),
            cropEdge(crop, "bottom")};
  m.flipH = isTrue(at(clip, "flip"), "h");
  m.flipV = isTrue(at(clip, "flip"), "v");
  m.color = at(clip, "color");
  m.effects = at(clip, "effects");
  m.glow = at(clip, "glow");
  m.opacity = at(clip, "opacity");
  m.rotate = at(clip, "rotate");
  return m;
}

int truncated(std::optional<double> v, int fallback) {
  return v && std::isfinite(*v) ? static_cast<int>(std::trunc(*v)) : fallback;
}

}  // namespace

std::string resolveFit(const Json& fit) {
  return fit.is_string() && fit.get<std::string>() == "cover" ? "cover" : "contain";
}

SecondsRenderPlan resolveRenderPlan(const tl::Timeline& stored) {
  std::optional<tl::Timeline> copy;
  const tl::Timeline& timeline = withKinds(stored, copy);
  SecondsRenderPlan plan;
  Json sv = tl::toSecondsView(timeline);
  const tl::Canvas canvas = timeline.canvas.value_or(tl::Canvas{});
  plan.canvas.w = truncated(canvas.width, tl::DEFAULT_CANVAS.width);
  plan.canvas.h = truncated(canvas.height, tl::DEFAULT_CANVAS.height);
  plan.canvas.fps = canvas.fps && std::isfinite(*canvas.fps) && *canvas.fps > 0 ? *canvas.fps : 30;

  const Json& svTracks = at(sv, "tracks");
  for (const Json& track : svTracks)
    for (const Json& clip : at(track, "clips"))
      if (auto out = numberAt(clip, "timeline_out"))
        plan.durationSec = std::max(plan.durationSec, *out);

  tl::OutputGate gate = tl::outputGate(timeline);
  for (const tl::Track* track : gate.tracks) {
    auto trackIndex = static_cast<std::size_t>(track - timeline.tracks.data());
    const Json& svClips = at(svTracks[trackIndex], "clips");
    const std::vector<std::size_t> next = nextPictures(*track);
    for (std::size_t i = 0; i < track->clips.size(); ++i) {
      const tl::Clip& clip = track->clips[i];
      if (!tl::clipPlays(clip)) continue;
      std::string kind = planKind(clip);
      if (!gate.admits(*track, kind)) continue;
      const Json& svClip = svClips[i];

      PlanClip pc;
      pc.kind = kind;
      pc.clipRef = svClip;
      pc.trackZ = track->z && std::isfinite(*track->z) ? *track->z : 0;
      pc.srcTrackId = track->id.value_or("");
      pc.srcClipId = clip.id ? *clip.id : "@" + std::to_string(i);
      pc.transition = resolveTransition(clip, svClip);
      pc.visibility.inSec = numberAt(svClip, "timeline_in").value_or(0);
      pc.visibility.outSec = numberAt(svClip, "timeline_out").value_or(0);
      pc.visibility.holdSec = holdAfter(*track, svClips, next[i], pc.visibility.outSec);
      if (kind == "text") pc.text = resolveText(svClip, plan.canvas.w, plan.canvas.h);
      pc.media = resolveMedia(svClip);
      plan.clips.push_back(std::move(pc));
    }
  }
  return plan;
}

Json toJson(const PlanClip& c) {
  Json j = Json::object();
  j["kind"] = c.kind;
  j["clipRef"] = c.clipRef;
  j["trackZ"] = c.trackZ;
  j["srcTrackId"] = c.srcTrackId;
  j["srcClipId"] = c.srcClipId;
  if (c.transition) {
    Json t = {{"kind", c.transition->kind}, {"durSec", c.transition->durSec}};
    if (c.transition->expr) t["expr"] = *c.transition->expr;
    j["transition"] = t;
  } else {
    j["transition"] = nullptr;
  }
  j["visibility"] = {{"inSec", c.visibility.inSec},
                     {"outSec", c.visibility.outSec},
                     {"holdSec", c.visibility.holdSec}};
  j["text"] = c.text ? toJson(*c.text) : Json(nullptr);
  Json media = {{"fit", c.media.fit},
                {"blend", c.media.blend},
                {"crop",
                 {{"left", c.media.crop.left},
                  {"right", c.media.crop.right},
                  {"top", c.media.crop.top},
                  {"bottom", c.media.crop.bottom}}},
                {"flip", {{"h", c.media.flipH}, {"v", c.media.flipV}}}};
  // Pass-through fields are left out when the clip does not set them.
  if (!c.media.color.is_null()) media["color"] = c.media.color;
  if (!c.media.effects.is_null()) media["effects"] = c.media.effects;
  if (!c.media.glow.is_null()) media["glow"] = c.media.glow;
  if (!c.media.opacity.is_null()) media["opacity"] = c.media.opacity;
  if (!c.media.rotate.is_null()) media["rotate"] = c.media.rotate;
  j["media"] = media;
  return j;
}

Json toJson(const SecondsRenderPlan& plan) {
  Json clips = Json::array();
  for (const PlanClip& c : plan.clips) clips.push_back(toJson(c));
  return {{"canvas", {{"w", plan.canvas.w}, {"h", plan.canvas.h}, {"fps", plan.canvas.fps}}},
          {"durationSec", plan.durationSec},
          {"clips", clips}};
}

}  // namespace rk::render
