/*
 * Runs an editor action, given by name with JSON arguments, as one edit of the timeline. A table
 * maps each name to a function that reads its arguments strictly, calls the timeline operation and
 * returns the facts of the result. runEditorAction first awaits the media lengths or sizes that
 * some actions need, because the edit itself is a plain function that cannot wait, then hands the
 * edit to ctxApplyOp. An unknown name is caught before the edit is built, whereas a bad argument
 * throws OpError when the edit runs.
 */
#include "tools/timeline/editor_entry.h"

#include <functional>
#include <map>

#include "edit/engine.h"
#include "lib/errors.h"
#include "timeline/canvas.h"
#include "timeline/clip_edits.h"
#include "timeline/document_json.h"
#include "timeline/helpers.h"
#include "timeline/placement.h"
#include "timeline/transition.h"
#include "timeline/trimming.h"
#include "tools/host/apply.h"
#include "tools/timeline/common.h"
#include "tools/timeline/probes.h"

namespace rk::tools::timeline_tools {

namespace {

using timeline::Frame;
using timeline::JsonValue;
using timeline::Timeline;

// Never returns, so the readers below can use a value right after its check. A wrong "delta" gives
// "`delta` must be a number."
[[noreturn]] void badArg(const std::string& key, const std::string& expected) {
  throw OpError("`" + key + "` must be " + expected + ".");
}

// Unlike the one-argument text() of the shared helpers, this one throws instead of returning
// nothing, and it does not trim: a single blank passes.
std::string text(const Json& args, const std::string& key) {
  const Json& v = arg(args, key.c_str());
  if (!v.is_string() || v.get<std::string>().empty()) badArg(key, "a non-empty text");
  return v.get<std::string>();
}

double number(const Json& args, const std::string& key) {
  const Json& v = arg(args, key.c_str());
  if (!v.is_number()) badArg(key, "a number");
  return v.get<double>();
}

// Rounds to the nearest frame, halves away from zero: 12.5 becomes 13 and -2.5 becomes -3.
Frame frame(const Json& args, const std::string& key) {
  const double v = number(args, key);
  return static_cast<Frame>(std::llround(v));
}

// Absent and null both come out as unset. The type is not checked here, so any other value reaches
// the operation as given.
std::optional<JsonValue> optionalValue(const Json& args, const std::string& key) {
  const Json& v = arg(args, key.c_str());
  if (v.is_null()) return std::nullopt;
  return JsonValue(v);
}

// Only a real true counts; 1 and "true" read as false.
bool flag(const Json& args, const std::string& key) {
  const Json& v = arg(args, key.c_str());
  return v.is_boolean() && v.get<bool>();
}

// Stricter than textList: one item that is not text refuses the whole list instead of being
// converted.
std::vector<std::string> ids(const Json& args, const std::string& key) {
  const Json& v = arg(args, key.c_str());
  if (!v.is_array() || v.empty()) badArg(key, "a non-empty list of clip ids");
  std::vector<std::string> out;
  for (const auto& id : v) {
    if (!id.is_string()) badArg(key, "a non-empty list of clip ids");
    out.push_back(id.get<std::string>());
  }
  return out;
}

timeline::Edge edge(const Json& args) {
  const std::string e = text(args, "edge");
  if (e == "head") return timeline::Edge::Head;
  if (e == "tail") return timeline::Edge::Tail;
  badArg("edge", "\"head\" or \"tail\"");
}

// Shared by "move" and "duplicate_to". The whole list is read before either operation is called,
// so a bad entry stops the action before any clip has moved.
std::vector<timeline::ClipMove> moves(const Json& args) {
  const Json& list = arg(args, "moves");
  if (!list.is_array() || list.empty()) badArg("moves", "a non-empty list");
  std::vector<timeline::ClipMove> out;
  for (const auto& m : list) {
    if (!m.is_object()) badArg("moves", "a list of {clip_id, to_timeline_in, to_track?}");
    timeline::ClipMove move;
    move.clip_id = text(m, "clip_id");
    // A missing position is left unset here and not refused, and a track that is not text is
    // ignored.
    move.to_timeline_in = optionalValue(m, "to_timeline_in");
    if (arg(m, "to_track").is_string()) move.to_track = arg(m, "to_track").get<std::string>();
    out.push_back(std::move(move));
  }
  return out;
}

Json newIds(const std::vector<std::string>& created) {
  return Json{{"new_clip_ids", created}};
}

// The inspector's speed keeps the clip's place and length on the timeline and plays another
// stretch of its source; every other key is written as given (null removes it).
timeline::ClipPropertyPlan propertyPlan(const Json& props) {
  if (!props.is_object() || props.empty()) badArg("props", "a non-empty record");
  timeline::ClipPropertyPlan plan;
  for (const auto& [key, value] : props.items()) {
    // One of these keys refuses the whole call, even when the other properties are fine, because
    // the throw comes before the plan is returned.
    if (key == "source_in" || key == "source_out" || key == "duration" || key == "timeline_in") {
      throw OpError("`" + key + "` is set by trimming, not as a property.");
    }
    if (key == "speed") {
      // Speed cannot be removed with null as other properties can; null is not a number and is
      // refused here.
      if (!value.is_number() || value.get<double>() <= 0) badArg("speed", "a positive number");
      plan.speedChanged = true;
      plan.explicitLen = true;
    }
    plan.props.emplace_back(key, JsonValue(value));
  }
  return plan;
}

using Builder = std::function<std::optional<Json>(Timeline&, const Json&, const SourceBounds&)>;

// Built once, on first use; the functions capture nothing, so calls can share them. Each gets the
// bounds, but these are filled only for the actions in isBoundedBySource (lengths) and for
// "set_properties" (sizes). A new action that reads lengths must be added there too, or it will
// see empty ones.
const std::map<std::string, Builder>& builders() {
  static const std::map<std::string, Builder> table = {
      {"move",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         timeline::MoveOptions options;
         options.ignoreLinks = flag(a, "ignore_links");
         options.refuseOverwrite = flag(a, "refuse_overwrite");
         const auto r = timeline::moveClips(t, moves(a), options);
         return Json{{"moved", r.moved}};
       }},
      {"duplicate_to",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         return newIds(timeline::duplicateClipsToPositions(t, moves(a), flag(a, "ignore_links"))
                           .new_clip_ids);
       }},
      {"nudge",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         const auto r = timeline::nudgeClips(t, ids(a, "clip_ids"), frame(a, "delta"),
                                             flag(a, "refuse_overwrite"));
         return Json{{"moved", r.moved}};
       }},
      {"trim",
       [](Timeline& t, const Json& a, const SourceBounds& bounds) -> std::optional<Json> {
         // Any of the four edges may be left out; unset ones are passed on as unset, not as 0.
         timeline::TrimEntry entry;
         entry.clip_id = text(a, "clip_id");
         entry.timeline_in = optionalValue(a, "timeline_in");
         entry.timeline_out = optionalValue(a, "timeline_out");
         entry.source_in = optionalValue(a, "source_in");
         entry.source_out = optionalValue(a, "source_out");
         const auto r = timeline::trimClips(t, {entry}, bounds.lengths);
         return Json{{"trimmed", r.trimmed}, {"notes", r.notes}};
       }},
      {"trim_to_playhead",
       [](Timeline& t, const Json& a, const SourceBounds& bounds) -> std::optional<Json> {
         const auto r = timeline::trimToPlayhead(t, text(a, "clip_id"), edge(a), frame(a, "frame"),
                                                 bounds.lengths);
         return Json{{"trimmed", r.trimmed}};
       }},
      {"ripple_trim",
       [](Timeline& t, const Json& a, const SourceBounds& bounds) -> std::optional<Json> {
         const auto r = timeline::rippleTrim(t, text(a, "clip_id"), edge(a), frame(a, "frame"),
                                             bounds.lengths);
         return Json{{"rippled", r.rippled}};
       }},
      {"roll",
       [](Timeline& t, const Json& a, const SourceBounds& bounds) -> std::optional<Json> {
         const auto r =
             timeline::rollEdit(t, text(a, "clip_id"), frame(a, "frame"), bounds.lengths);
         return Json{{"cut_moved_to", r.cut_moved_to}};
       }},
      {"slip",
       [](Timeline& t, const Json& a, const SourceBounds& bounds) -> std::optional<Json> {
         // The delta is read as a plain number, so 2.5 is passed on unrounded, whereas "slide"
         // below would round it to 3.
         const auto r =
             timeline::slipClip(t, text(a, "clip_id"), number(a, "delta"), bounds.lengths);
         return Json{{"slipped", r.slipped}};
       }},
      {"slide",
       [](Timeline& t, const Json& a, const SourceBounds& bounds) -> std::optional<Json> {
         const auto r =
             timeline::slideClip(t, text(a, "clip_id"), frame(a, "delta"), bounds.lengths);
         return Json{{"slid", r.slid}};
       }},
      {"split",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         std::vector<timeline::SplitEntry> entries;
         // Rounded once and shared, so every listed clip is cut at the same frame: 99.5 cuts them
         // all at 100.
         const JsonValue at(Json(frame(a, "at")));
         for (const auto& id : ids(a, "clip_ids")) entries.push_back({id, at});
         return newIds(timeline::splitClips(t, entries).new_clip_ids);
       }},
      {"delete",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         return Json{{"removed", timeline::removeClips(t, ids(a, "clip_ids")).removed}};
       }},
      {"ripple_delete_clip",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         const std::string id = text(a, "clip_id");
         // The result points into the timeline that rippleDelete is about to change, so the track
         // id and the range are copied out first. A clip from 100 to 160 becomes the range 100 to
         // 160 on its track; an unset edge counts as 0.
         const auto found = timeline::findClip(std::as_const(t), id);
         if (!found.clip) throw OpError("No clip has the id '" + id + "'.");
         timeline::RippleDeleteArgs args;
         args.track_id = found.track->id;
         args.ranges.push_back({JsonValue(Json(found.clip->timeline_in.value_or(0))),
                                JsonValue(Json(found.clip->timeline_out.value_or(0)))});
         const auto r = timeline::rippleDelete(t, args);
         return Json{{"removed_span", r.removed_span}};
       }},
      {"ripple_delete_gap",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         timeline::RippleDeleteArgs args;
         args.track_id = text(a, "track_id");
         args.ranges.push_back(
             {JsonValue(Json(frame(a, "start"))), JsonValue(Json(frame(a, "end")))});
         const auto r = timeline::rippleDelete(t, args);
         return Json{{"removed_span", r.removed_span}};
       }},
      {"paste",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         const Json& clip = arg(a, "clip");
         if (!clip.is_object()) badArg("clip", "a clip record");
         return newIds(timeline::pasteClips(t, {timeline::clipFromJson(clip)}, text(a, "track_id"),
                                            JsonValue(Json(frame(a, "at"))))
                           .new_clip_ids);
       }},
      {"duplicate",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         return newIds(timeline::duplicateClips(t, ids(a, "clip_ids")).new_clip_ids);
       }},
      {"set_enabled",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         const Json& enabled = arg(a, "enabled");
         // Required as a real boolean and not read with flag(), which would turn a missing value
         // into false and so disable the clips.
         if (!enabled.is_boolean()) badArg("enabled", "true or false");
         return Json{
             {"updated",
              timeline::setClipEnabled(t, ids(a, "clip_ids"), enabled.get<bool>()).updated}};
       }},
      {"link",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         return Json{{"linked", timeline::linkClips(t, ids(a, "clip_ids")).linked}};
       }},
      {"unlink",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         return Json{{"unlinked", timeline::unlinkClips(t, ids(a, "clip_ids")).unlinked}};
       }},
      {"set_properties",
       [](Timeline& t, const Json& a, const SourceBounds& bounds) -> std::optional<Json> {
         // Missing props arrive as null, which propertyPlan refuses as not being a record.
         const auto r = timeline::setClipProperties(
             t, ids(a, "clip_ids"), propertyPlan(arg(a, "props")), {}, bounds.sizes);
         return Json{{"updated", r.updated}, {"notes", r.notes}};
       }},
      {"set_transition",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         // Only these two keys reach the operation, and an absent transition_in is passed as an
         // explicit null.
         Json args{{"clip_id", text(a, "clip_id")}, {"transition_in", arg(a, "transition_in")}};
         return timeline::setTransition(t, JsonValue(args)).json();
       }},
      {"set_canvas",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         Json args = Json::object();
         // Values that are not numbers are dropped, not refused: a numeric width with a text
         // height sets the width alone. The call fails only when none of the three is left.
         for (const char* key : {"width", "height", "fps"}) {
           if (arg(a, key).is_number()) args[key] = arg(a, key);
         }
         if (args.empty()) badArg("width, height or fps", "given as a number");
         return timeline::setProjectSettings(t, JsonValue(args)).json();
       }},
      {"add_track",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         const std::string kind = text(a, "kind");
         if (kind != "video" && kind != "audio" && kind != "text") {
           badArg("kind", "\"video\", \"audio\" or \"text\"");
         }
         // Named like the starter tracks (v1, a1, t1): the first free number for the kind.
         const std::string prefix = kind.substr(0, 1);
         std::string id;
         // The empty test forces the first round, before an id has been formed. With v1 and v3
         // present, v1 is taken and v2 is free, so the new track fills the gap.
         for (int n = 1; id.empty() || timeline::findTrack(t, id); ++n)
           id = prefix + std::to_string(n);
         timeline::Track track;
         track.id = id;
         track.kind = kind;
         // Worked out before the new track joins the list, so its own z plays no part.
         track.z = timeline::nextZ(t.tracks);
         t.tracks.push_back(std::move(track));
         return Json{{"track_id", id}};
       }},
      {"remove_track",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         const std::string id = text(a, "track_id");
         const auto before = t.tracks.size();
         // The track goes together with the clips it holds. An unchanged count afterwards means
         // that no track had the id.
         std::erase_if(t.tracks, [&](const auto& track) { return track.idText() == id; });
         if (t.tracks.size() == before) throw OpError("No track has the id '" + id + "'.");
         return Json{{"removed", id}};
       }},
      {"set_tracks",
       [](Timeline& t, const Json& a, const SourceBounds&) -> std::optional<Json> {
         const Json& list = arg(a, "tracks");
         if (!list.is_array() || list.empty()) badArg("tracks", "a non-empty list");
         // All patches are read before setTracks is called, so a bad one leaves every track
         // unchanged. Fields that are absent or null stay unset in the patch.
         std::vector<timeline::TrackPatch> patches;
         for (const auto& p : list) {
           if (!p.is_object()) badArg("tracks", "a list of track patches");
           timeline::TrackPatch patch;
           patch.track_id = text(p, "track_id");
           patch.mute = optionalValue(p, "mute");
           patch.hidden = optionalValue(p, "hidden");
           patch.locked = optionalValue(p, "locked");
           patch.sync_locked = optionalValue(p, "sync_locked");
           patch.solo = optionalValue(p, "solo");
           patch.z = optionalValue(p, "z");
           patches.push_back(std::move(patch));
         }
         return Json{{"track_ids", timeline::setTracks(t, patches).track_ids}};
       }},
  };
  return table;
}

// The trims, roll, slip and slide can run past the end of the clips' media.
bool isBoundedBySource(const std::string& action) {
  return action == "trim" || action == "trim_to_playhead" || action == "ripple_trim" ||
         action == "roll" || action == "slip" || action == "slide";
}

// The clips whose media bound the action: a slide's neighbours (the clips that end where it
// starts and start where it ends) give and take its frames; any other action, the clip itself.
Task<std::vector<std::string>> boundedClipIds(const ClientToolContext& ctx,
                                              const std::string& action, std::string clipId) {
  if (action != "slide") co_return std::vector<std::string>{clipId};
  std::optional<Timeline> current;
  // If the timeline cannot be loaded, or the clip is not in it, the answer falls back to the clip
  // alone, and reporting the problem is left to the edit.
  try {
    auto load = edit::loadTimeline(ctx.store);
    current = co_await std::move(load);
  } catch (const std::exception&) {
    co_return std::vector<std::string>{clipId};
  }
  const auto found = timeline::findClip(std::as_const(*current), clipId);
  if (!found.clip) co_return std::vector<std::string>{clipId};
  const auto tin = found.clip->timeline_in, tout = found.clip->timeline_out;
  std::vector<std::string> ids{clipId};
  for (const auto& clip : found.track->clips) {
    if (&clip == found.clip) continue;
    // For a clip from 100 to 160 this picks the clips on its track that end at 100 or start at
    // 160. The edges are tested for a value first, because two unset ones compare equal and would
    // match clips that are not neighbours.
    if ((tin && clip.timeline_out == tin) || (tout && clip.timeline_in == tout))
      ids.push_back(clip.idText());
  }
  co_return ids;
}

}  // namespace

bool isEditorAction(const std::string& action) {
  return builders().count(action) > 0;
}

// The returned function holds its own copies of the builder, arguments and bounds, so it can run
// after this call has ended. An unknown name throws here, at once.
edit::Mutate editorAction(const std::string& action, const Json& args, SourceBounds bounds) {
  auto it = builders().find(action);
  if (it == builders().end()) throw OpError("There is no editor action named '" + action + "'.");
  const Builder build = it->second;
  return [build, args, bounds = std::move(bounds)](Timeline& t) {
    // Anything but an object is read as an empty one, so each reader reports its key as missing.
    return build(t, args.is_object() ? args : Json::object(), bounds);
  };
}

Task<Json> runEditorAction(ToolContextPtr ctx, std::string action, Json args, std::string label) {
  if (!ctx) co_return notReadyResult();
  // Checked here as well, so that an unknown name becomes a refusal instead of the exception
  // editorAction would throw.
  if (!isEditorAction(action))
    co_return refusal("There is no editor action named '" + action + "'.");
  if (!args.is_object()) args = Json::object();
  if (label.empty()) label = action;
  // Bounds are probed before the lease: only the clips' media references and kinds are read,
  // which no edit changes.
  SourceBounds bounds;
  // With a clip_id that is not text the probe is skipped; the action's own reader then reports the
  // bad argument.
  if (isBoundedBySource(action) && arg(args, "clip_id").is_string()) {
    auto listing = boundedClipIds(*ctx, action, args["clip_id"].get<std::string>());
    auto probe = sourceLengths(*ctx, co_await std::move(listing));
    bounds.lengths = co_await std::move(probe);
  }
  // The ids are read leniently for the probe, since the strict check of clip_ids and props follows
  // when the edit runs.
  if (action == "set_properties") {
    auto probe =
        scaleBounds(*ctx, textList(arg(args, "clip_ids")), arg(arg(args, "props"), "transform"));
    bounds.sizes = co_await std::move(probe);
  }
  // This is the last use of the bounds, so they are moved into the edit.
  auto task = ctxApplyOp(*ctx, label, editorAction(action, args, std::move(bounds)));
  co_return co_await std::move(task);
}

}  // namespace rk::tools::timeline_tools
