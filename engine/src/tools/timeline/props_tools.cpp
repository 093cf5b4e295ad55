// The look-and-sound tools: clip properties, keyframes, effects, colour grades and transitions.
#include <algorithm>
#include <map>

#include "edit/engine.h"
#include "lib/json.h"
#include "store/paths.h"
#include "timeline/anim.h"
#include "timeline/document_json.h"
#include "timeline/effect_registry.h"
#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/helpers.h"
#include "timeline/keyframe.h"
#include "timeline/transition.h"
#include "timeline/trimming.h"
#include "tools/host/apply.h"
#include "tools/timeline/common.h"
#include "tools/timeline/probes.h"
#include "tools/timeline/timeline_tools.h"

namespace rk::tools::timeline_tools {

namespace {

using timeline::Frame;
using timeline::OpError;
using timeline::Timeline;

// The only keys a caller may set on a clip here: a property object from outside never reaches
// the document's other fields (its id, its media reference, its timing).
constexpr const char* PROPERTY_KEYS[] = {
    "transform", "fit",        "rotate", "opacity", "speed",       "duration",
    "source_in", "source_out", "flip",   "crop",    "blend",       "volume",
    "loop",      "stretch",    "duck",   "fade",    "audio_filter"};

bool isPropertyKey(const std::string& key) {
  return std::any_of(std::begin(PROPERTY_KEYS), std::end(PROPERTY_KEYS),
                     [&](const char* k) { return key == k; });
}

// The clip by id for an edit: "clip '<id>' not found" when missing, the lock refused as usual.
timeline::Clip& requireTarget(Timeline& t, const std::string& id) {
  if (!timeline::findClip(t, id)) throw OpError("clip '" + id + "' not found");
  return *timeline::requireClip(t, id).clip;
}

Task<double> readFps(const ClientToolContext& ctx) {
  try {
    auto load = edit::loadTimeline(ctx.store);
    const auto t = co_await std::move(load);
    co_return timeline::canvasFps(t);
  } catch (const std::exception&) {
    co_return 30.0;
  }
}

std::optional<double> frameNumber(const Json& value, double fps) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number()) return value.get<double>();
  return static_cast<double>(timeline::toFrames(jv(value), fps));
}

Task<Json> setClipProperties(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  if (!arg(args, "clip_ids").is_array()) co_return refusal("clip_ids must be a list");
  const auto ids = textList(arg(args, "clip_ids"));
  // The properties object first (the inspector's form), then the typed keys, which win.
  std::vector<std::pair<std::string, Json>> patch;
  auto put = [&patch](const std::string& key, const Json& value) {
    for (auto& [k, v] : patch) {
      if (k == key) {
        v = value;
        return;
      }
    }
    patch.emplace_back(key, value);
  };
  if (arg(args, "properties").is_object()) {
    for (const auto& [key, value] : arg(args, "properties").items()) {
      // A single clip's absolute end is the inspector's own field.
      if (isPropertyKey(key) || (key == "timeline_out" && ids.size() == 1)) put(key, value);
    }
  }
  for (const char* key : PROPERTY_KEYS) {
    if (args.is_object() && args.contains(key)) put(key, args[key]);
  }
  if (patch.empty()) co_return refusal("pass at least one property to set");

  auto fpsRead = readFps(*ctx);
  const double fps = co_await std::move(fpsRead);
  timeline::ClipPropertyPlan plan;
  Json transform;
  bool hasTimelineOut = false;
  std::string failure;
  try {
    for (const auto& [key, value] : patch) {
      if (key == "duration") {
        plan.durationRaw = frameNumber(value, fps);
      } else if (key == "source_in") {
        plan.window.sourceIn = frameNumber(value, fps);
      } else if (key == "source_out") {
        plan.window.sourceOut = frameNumber(value, fps);
      } else {
        if (key == "speed") plan.speedChanged = true;
        if (key == "transform") transform = value;
        if (key == "timeline_out" && !value.is_null()) hasTimelineOut = true;
        plan.props.emplace_back(key, jv(value));
      }
    }
  } catch (const OpError& e) {
    failure = e.what();
  }
  if (!failure.empty()) co_return refusal(failure);
  plan.window.duration = plan.durationRaw;
  plan.namesEdge = plan.window.sourceIn.has_value() || plan.window.sourceOut.has_value();
  plan.explicitLen = (plan.durationRaw && *plan.durationRaw > 0) || hasTimelineOut;
  if (plan.window.sourceIn && plan.window.sourceOut &&
      !(*plan.window.sourceOut > *plan.window.sourceIn)) {
    co_return refusal("source_out must be after source_in (got in=" +
                      timeline::formatNumber(*plan.window.sourceIn) +
                      ", out=" + timeline::formatNumber(*plan.window.sourceOut) + " frames)");
  }
  // Bounds are probed outside the lease: only media_ref and kind are read, which no edit changes.
  timeline::MediaLengths lengths;
  if (plan.namesEdge || (plan.durationRaw && *plan.durationRaw > 0)) {
    auto lengthProbe = sourceLengths(*ctx, ids);
    lengths = co_await std::move(lengthProbe);
  }
  auto sizeProbe = scaleBounds(*ctx, ids, transform);
  const timeline::MediaSizes sizes = co_await std::move(sizeProbe);
  auto task = ctxApplyOp(*ctx, "set_clip_properties", [ids, plan, lengths, sizes](Timeline& t) {
    const auto r = timeline::setClipProperties(t, ids, plan, lengths, sizes);
    Json facts{{"updated", r.updated}};
    if (!r.notes.empty()) facts["notes"] = r.notes;
    return std::optional<Json>(facts);
  });
  co_return co_await std::move(task);
}

constexpr const char* KEYFRAME_PROPERTIES[] = {"opacity", "rotate",  "volume", "position",
                                               "scale",   "scale_x", "scale_y"};

std::optional<timeline::Animatable>& scaleField(timeline::Transform& tr, const std::string& p) {
  return p == "scale" ? tr.scale : p == "scale_x" ? tr.scale_x : tr.scale_y;
}

timeline::Keyframe keyOf(const Json& k, double fps, const char* valueKey) {
  if (!k.is_object()) throw OpError("each keyframe must be an object {t, v}");
  timeline::Keyframe key;
  key.t = timeline::toFrames(jv(arg(k, "t")), fps);
  const Json& v = arg(k, valueKey);
  if (!v.is_number()) throw OpError(std::string("each keyframe needs a number '") + valueKey + "'");
  key.v = v.get<double>();
  if (auto ease = text(arg(k, "ease"))) key.ease = *ease;
  return key;
}

Task<Json> setKeyframes(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const std::string property =
      arg(args, "property").is_string() ? args["property"].get<std::string>() : "";
  if (std::none_of(std::begin(KEYFRAME_PROPERTIES), std::end(KEYFRAME_PROPERTIES),
                   [&](const char* p) { return property == p; })) {
    co_return refusal(std::string("property must be one of ") +
                      Json(std::vector<std::string>(std::begin(KEYFRAME_PROPERTIES),
                                                    std::end(KEYFRAME_PROPERTIES)))
                          .dump());
  }
  const Json keyframes = arg(args, "keyframes");
  if (!keyframes.is_array()) co_return refusal("keyframes must be a list");
  const std::string clipId =
      arg(args, "clip_id").is_string() ? args["clip_id"].get<std::string>() : "";
  const bool isScale = property.rfind("scale", 0) == 0;
  timeline::MediaSizes sizes;
  if (isScale && !keyframes.empty()) {
    auto probe = sourceDims(*ctx, std::vector<std::string>{clipId});
    sizes = co_await std::move(probe);
  }
  auto task =
      ctxApplyOp(*ctx, "set_keyframes", [clipId, property, keyframes, isScale, sizes](Timeline& t) {
        const double fps = timeline::canvasFps(t);
        timeline::Clip& clip = requireTarget(t, clipId);
        if (keyframes.empty()) {
          if (property == "position") {
            if (clip.transform && clip.transform->position) {
              clip.transform->position->x.reset();
              clip.transform->position->y.reset();
            }
          } else if (isScale) {
            if (clip.transform) scaleField(*clip.transform, property).reset();
          } else {
            (property == "opacity"  ? clip.opacity
             : property == "rotate" ? clip.rotate
                                    : clip.volume)
                .reset();
          }
          return std::optional<Json>(Json{{"property", property}, {"n", 0}, {"cleared", true}});
        }
        Json facts{{"property", property}, {"n", keyframes.size()}};
        if (property == "position") {
          std::vector<timeline::Keyframe> xs, ys;
          for (const auto& k : keyframes) {
            xs.push_back(keyOf(k, fps, "x"));
            ys.push_back(keyOf(k, fps, "y"));
          }
          if (!clip.transform) clip.transform.emplace();
          if (!clip.transform->position) clip.transform->position.emplace();
          clip.transform->position->x = timeline::Animatable(timeline::normalizeKeyframes(xs));
          clip.transform->position->y = timeline::Animatable(timeline::normalizeKeyframes(ys));
          return std::optional<Json>(facts);
        }
        std::vector<timeline::Keyframe> keys;
        for (const auto& k : keyframes) keys.push_back(keyOf(k, fps, "v"));
        timeline::Animatable curve(timeline::normalizeKeyframes(keys));
        if (isScale) {
          if (!clip.transform) clip.transform.emplace();
          scaleField(*clip.transform, property) = curve;
          std::vector<std::string> notes;
          timeline::clampMagnification(t, clip, clipId, sizes, notes);
          if (!notes.empty()) facts["notes"] = notes;
        } else {
          (property == "opacity"  ? clip.opacity
           : property == "rotate" ? clip.rotate
                                  : clip.volume) = curve;
        }
        return std::optional<Json>(facts);
      });
  co_return co_await std::move(task);
}

Task<Json> applyEffects(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  if (!arg(args, "clip_ids").is_array()) co_return refusal("clip_ids must be a list");
  const auto ids = textList(arg(args, "clip_ids"));
  const Json add = arg(args, "add").is_array() ? args["add"] : Json::array();
  const std::vector<std::string> remove = textList(arg(args, "remove"));
  if (add.empty() && remove.empty()) co_return refusal("pass 'add' and/or 'remove'");
  auto task = ctxApplyOp(*ctx, "apply_effects", [ids, add, remove](Timeline& t) {
    Json stacks = Json::object();
    for (const auto& id : ids) {
      timeline::Clip& clip = requireTarget(t, id);
      const std::string kind(timeline::kindForClip(timeline::clipKind(clip)));
      auto& field = kind == "audio" ? clip.audio_effects : clip.effects;
      // Ordered by first appearance, keyed by type: one entry per type in a stack.
      std::vector<timeline::Effect> stack;
      for (const auto& e : field.value_or(std::vector<timeline::Effect>{})) {
        if (e.type && std::none_of(stack.begin(), stack.end(),
                                   [&](const auto& s) { return *s.type == *e.type; })) {
          stack.push_back(e);
        }
      }
      for (const auto& authored : add) {
        const Json& type = arg(authored, "type");
        if (!type.is_string() || type.get<std::string>().empty())
          throw OpError("each effect needs a 'type'");
        auto same = std::find_if(stack.begin(), stack.end(),
                                 [&](const auto& s) { return *s.type == type.get<std::string>(); });
        const auto r =
            timeline::resolveEffect(jv(authored), kind, same == stack.end() ? nullptr : &*same);
        if (!r.effect) throw OpError(r.error);
        if (same != stack.end()) {
          *same = *r.effect;
        } else {
          stack.push_back(*r.effect);
        }
      }
      std::erase_if(stack, [&](const auto& s) {
        return std::find(remove.begin(), remove.end(), *s.type) != remove.end();
      });
      if (stack.empty()) {
        field.reset();
      } else {
        field = stack;
      }
      const Json stored = timeline::clipToJson(clip);
      const char* key = kind == "audio" ? "audio_effects" : "effects";
      stacks[id] = stored.contains(key) ? stored[key] : Json::array();
    }
    return std::optional<Json>(Json{{"updated", ids.size()}, {"effects", stacks}});
  });
  co_return co_await std::move(task);
}

bool truthyReset(const Json& args) {
  return arg(args, "reset").is_boolean() && arg(args, "reset").get<bool>();
}

Task<Json> applyColor(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  if (!arg(args, "clip_ids").is_array()) co_return refusal("clip_ids must be a list");
  const auto ids = textList(arg(args, "clip_ids"));
  // A plain map: every key, whatever it is named, is an ordinary key that the registry checks.
  Json patch = Json::object();
  if (arg(args, "color").is_object()) {
    for (const auto& [key, value] : args["color"].items()) patch[key] = value;
  }
  for (const auto& knob : timeline::colorKnobs()) {
    if (args.is_object() && args.contains(knob)) patch[knob] = args[knob];
  }
  const auto resolved = timeline::resolveGrade(jv(patch));
  if (!resolved.grade) co_return refusal(resolved.error);
  const Json grade = resolved.grade->json();
  if (grade.contains("lut") && grade["lut"].is_string()) {
    const std::string lut = grade["lut"].get<std::string>();
    // A LUT is a library .cube file that is later handed to ffmpeg.
    if (isUnsafeAgentRef(lut))
      co_return refusal(
          "lut must be a library asset (media_... id or filename), not a system path: " + lut);
  }
  const bool fromNeutral =
      truthyReset(args) || (args.is_object() && args.contains("color") && args["color"].is_null());
  auto task = ctxApplyOp(*ctx, "apply_color", [ids, grade, fromNeutral](Timeline& t) {
    Json colors = Json::object();
    for (const auto& id : ids) {
      timeline::Clip& clip = requireTarget(t, id);
      Json next = Json::object();
      if (!fromNeutral && clip.color && clip.color->isObject()) next = clip.color->json();
      for (const auto& [key, value] : grade.items()) next[key] = value;
      if (next.empty()) {
        clip.color.reset();
      } else {
        clip.color = jv(next);
      }
      colors[id] = next;
    }
    return std::optional<Json>(Json{{"updated", ids.size()}, {"color", colors}});
  });
  co_return co_await std::move(task);
}

Task<Json> setTransitionTool(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  auto task = ctxApplyOp(*ctx, "set_transition", [args](Timeline& t) {
    return std::optional<Json>(timeline::setTransition(t, jv(args)).json());
  });
  co_return co_await std::move(task);
}

}  // namespace

void registerPropsTools(ClientToolRegistry& registry) {
  registry.add("set_clip_properties", setClipProperties);
  registry.add("set_keyframes", setKeyframes);
  registry.add("apply_effects", applyEffects);
  registry.add("apply_color", applyColor);
  registry.add("set_transition", setTransitionTool);
}

}  // namespace rk::tools::timeline_tools
