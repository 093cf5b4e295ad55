// The timeline read, the track tools, history, and the registration of the whole family.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <regex>
#include <set>

#include "edit/engine.h"
#include "timeline/clip_edits.h"
#include "timeline/document_json.h"
#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/gaps.h"
#include "timeline/helpers.h"
#include "timeline/shape.h"
#include "tools/host/apply.h"
#include "tools/host/editor_context.h"
#include "tools/timeline/common.h"
#include "tools/timeline/timeline_tools.h"

namespace rk::tools {

namespace timeline_tools {

namespace {

using timeline::Frame;
using timeline::OpError;
using timeline::Timeline;

// Non-drop "HH:MM:SS:FF".
std::string timecode(double frame, double fps) {
  const long long f = std::max(0LL, static_cast<long long>(timeline::roundHalfUp(frame)));
  const long long r = std::max(1LL, static_cast<long long>(timeline::roundHalfUp(fps)));
  const long long seconds = f / r;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60,
                seconds % 60, f % r);
  return buf;
}

Json spanMention(Frame start, Frame end, double fps, bool withDuration) {
  Json m{{"startFrame", start}, {"endFrame", end}};
  if (withDuration) m["durationFrames"] = end - start;
  m["fps"] = fps;
  m["startTimecode"] = timecode(static_cast<double>(start), fps);
  m["endTimecode"] = timecode(static_cast<double>(end), fps);
  if (withDuration) m["durationTimecode"] = timecode(static_cast<double>(end - start), fps);
  m["semantics"] = "startInclusiveEndExclusive";
  return m;
}

// The largest frame a number from outside is taken as: every whole number up to it is exact as a
// double and fits the frame type, and no timeline comes near it.
constexpr Frame kFrameLimit = Frame{1} << 53;

// A frame the page pushed (the playhead, a marked range's ends) as a whole frame from 0 to `end`
// (at most kFrameLimit). Bounded as a double first, so no value outside the frame type, and no
// NaN or infinity, is ever cast.
Frame pushedFrame(double frame, Frame end) {
  const Frame hi = std::clamp<Frame>(end, 0, kFrameLimit);
  if (!std::isfinite(frame)) return 0;
  const double bounded = std::clamp(frame, 0.0, static_cast<double>(hi));
  return std::min(hi, static_cast<Frame>(timeline::roundHalfUp(bounded)));
}

// The integer part of a frame argument, within kFrameLimit either side of 0 before it is cast; a
// text goes through the usual time parsing.
Frame windowFrame(const Json& value, double fps) {
  if (value.is_number()) {
    const double limit = static_cast<double>(kFrameLimit);
    const double v = value.get<double>();
    return static_cast<Frame>(std::trunc(std::isnan(v) ? 0.0 : std::clamp(v, -limit, limit)));
  }
  return timeline::toFrames(jv(value), fps);
}

// Images are valid clips (a held frame); a stored note must not tell the model otherwise.
std::string cleanSchemaNote(std::string note) {
  if (note.find("do NOT place image") == std::string::npos) return note;
  static const std::regex run(R"(\s+Only VIDEO sources[\s\S]*?on the timeline\.?)");
  return std::regex_replace(note, run, "", std::regex_constants::format_first_only);
}

Timeline withoutTracks(const Timeline& t) {
  Timeline head;
  head.units = t.units;
  head.canvas = t.canvas;
  head._schema_note = t._schema_note;
  head.failures = t.failures;
  head.extra = t.extra;
  return head;
}

timeline::Track withoutClips(const timeline::Track& track) {
  timeline::Track head;
  head.id = track.id;
  head.kind = track.kind;
  head.z = track.z;
  head.mute = track.mute;
  head.hidden = track.hidden;
  head.sync_locked = track.sync_locked;
  head.locked = track.locked;
  head.solo = track.solo;
  head.extra = track.extra;
  return head;
}

Task<Json> getTimeline(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  std::optional<Timeline> read;
  std::string failure;
  try {
    auto load = edit::loadTimeline(ctx->store);
    read = co_await std::move(load);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!read)
    co_return refusal("timeline.json not found — bootstrap the timeline first (" + failure + ")");
  const Timeline& t = *read;
  const double fps = timeline::canvasFps(t);
  Frame length = 0;
  for (const auto& track : t.tracks) {
    for (const auto& c : track.clips) length = std::max(length, c.timeline_out.value_or(0));
  }
  bool windowed = false;
  Frame start = 0, end = length;
  try {
    if (has(args, "start_frame") || has(args, "end_frame")) {
      windowed = true;
      if (has(args, "start_frame"))
        start = std::max<Frame>(0, windowFrame(args["start_frame"], fps));
      if (has(args, "end_frame")) end = windowFrame(args["end_frame"], fps);
      if (end <= start) {
        if (has(args, "end_frame")) {
          co_return refusal("invalid window [" + std::to_string(start) + ", " +
                            std::to_string(end) +
                            ") — end_frame must be greater than start_frame. Omit both to read the "
                            "WHOLE timeline; you don't need to know its length.");
        }
        windowed = false;  // an empty or short timeline: read everything
      }
    }
  } catch (const OpError& e) {
    failure = e.what();
  }
  if (!failure.empty()) co_return refusal(failure);
  const Json& detailArg = arg(args, "caption_detail");
  const bool detail = (detailArg.is_boolean() && detailArg.get<bool>()) ||
                      (detailArg.is_string() && detailArg.get<std::string>() == "true");

  // The records are written without their clips and tracks, which the projection fills in at
  // the same place: every clip is written once, in its compact form.
  Json projection = timeline::timelineToJson(withoutTracks(t));
  if (projection.contains("_schema_note") && projection["_schema_note"].is_string())
    projection["_schema_note"] = cleanSchemaNote(projection["_schema_note"].get<std::string>());
  Json tracks = Json::array();
  for (const auto& track : t.tracks) {
    Json row = timeline::trackToJson(withoutClips(track));
    // Only what differs from the default is shown: an explicit false sync lock, a true mute.
    if (!track.mute.value_or(false)) row.erase("mute");
    if (!track.hidden.value_or(false)) row.erase("hidden");
    if (track.isSyncLocked()) row.erase("sync_locked");
    timeline::ClipList windowedClips;
    if (windowed) {
      for (const auto& c : track.clips) {
        if (c.timeline_in.value_or(0) < end && c.timeline_out.value_or(0) > start)
          windowedClips.push_back(c);
      }
    }
    const timeline::ClipList& kept = windowed ? windowedClips : track.clips;
    Json clips = Json::array();
    if (detail) {
      for (const auto& c : kept) clips.push_back(timeline::compactClip(c).json());
    } else {
      for (auto& c : timeline::collapseCaptionGroups(kept))
        clips.push_back(std::move(c.mutableJson()));
    }
    row["clips"] = std::move(clips);
    if (windowed && kept.size() < track.clips.size()) row["total_clips"] = track.clips.size();
    tracks.push_back(std::move(row));
  }
  projection["tracks"] = std::move(tracks);
  Json out{{"ok", true}, {"timeline", std::move(projection)}};
  if (windowed) out["window"] = Json::array({start, end});

  const auto& seen = getEditorContextSnapshot();
  if (seen.playheadFrame) {
    // The page may play a render longer than the timeline: the playhead read here is on it.
    const Frame f = pushedFrame(*seen.playheadFrame, length);
    out["current_frame"] = f;
    out["current_timecode"] = timecode(static_cast<double>(f), fps);
  }
  if (!seen.selectedClipIds.empty()) out["selected_clip_ids"] = seen.selectedClipIds;
  if (seen.selectedRange) {
    const double a = std::min(seen.selectedRange->startFrame, seen.selectedRange->endFrame);
    const double b = std::max(seen.selectedRange->startFrame, seen.selectedRange->endFrame);
    // A range may be marked on the ruler past the timeline's end, so it keeps its place there.
    const Frame s = pushedFrame(a, kFrameLimit);
    const Frame e = std::max(s, pushedFrame(b, kFrameLimit));
    out["selected_range"] = spanMention(s, e, fps, true);
  }
  if (seen.selectedGap) {
    // Stored as a point and resolved now, so a gap filled since the click is not reported.
    if (auto gap = timeline::gapAt(t, seen.selectedGap->trackId, seen.selectedGap->atFrame)) {
      Json m = spanMention(gap->start, gap->end, fps, false);
      m["trackId"] = gap->trackId;
      m["durationFrames"] = gap->end - gap->start;
      out["selected_gap"] = m;
    }
  }
  co_return out;
}

Task<Json> addTrack(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  std::string kind = arg(args, "kind").is_string() ? args["kind"].get<std::string>() : "video";
  for (auto& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (kind.empty()) kind = "video";
  if (kind != "video" && kind != "audio" && kind != "text")
    co_return refusal("kind must be 'video', 'audio', or 'text'");
  const Json id = arg(args, "id");
  const Json z = arg(args, "z");
  auto task = ctxApplyOp(*ctx, "add_track", [kind, id, z](Timeline& t) {
    const std::string trackId = id.is_null()     ? timeline::newId("track")
                                : id.is_string() ? id.get<std::string>()
                                                 : id.dump();
    if (timeline::findTrack(t, trackId)) throw OpError("track '" + trackId + "' already exists");
    timeline::Track track;
    track.id = trackId;
    track.kind = kind;
    track.z = z.is_number() ? std::trunc(z.get<double>()) : timeline::nextZ(t.tracks);
    t.tracks.push_back(std::move(track));
    return std::optional<Json>(Json{{"track_id", trackId}});
  });
  co_return co_await std::move(task);
}

Task<Json> removeTracks(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  if (!arg(args, "track_ids").is_array()) co_return refusal("track_ids must be a list");
  const auto list = textList(args["track_ids"]);
  const std::set<std::string> ids(list.begin(), list.end());
  auto task = ctxApplyOp(*ctx, "remove_tracks", [ids](Timeline& t) {
    const auto before = t.tracks.size();
    std::erase_if(t.tracks, [&](const auto& track) { return ids.count(track.idText()) > 0; });
    const auto removed = before - t.tracks.size();
    if (removed == 0) throw OpError("no matching track ids");
    return std::optional<Json>(Json{{"removed", removed}});
  });
  co_return co_await std::move(task);
}

timeline::TrackPatch trackPatch(const Json& p) {
  timeline::TrackPatch patch;
  const Json& id = arg(p, "track_id");
  patch.track_id = id.is_string() ? id.get<std::string>() : id.is_null() ? "" : id.dump();
  auto flag = [&p](const char* key) -> std::optional<timeline::JsonValue> {
    if (!has(p, key)) return std::nullopt;
    return jv(p[key]);
  };
  patch.mute = flag("mute");
  patch.hidden = flag("hidden");
  patch.sync_locked = flag("sync_locked");
  patch.locked = flag("locked");
  patch.solo = flag("solo");
  patch.z = flag("z");
  return patch;
}

Task<Json> setTrack(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const auto patch = trackPatch(args);
  auto task = ctxApplyOp(*ctx, "set_track", [patch](Timeline& t) {
    return std::optional<Json>(Json{{"track_id", timeline::setTrack(t, patch).track_id}});
  });
  co_return co_await std::move(task);
}

Task<Json> setTracks(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  if (!arg(args, "tracks").is_array()) co_return refusal("tracks must be a list");
  std::vector<timeline::TrackPatch> patches;
  for (const auto& p : args["tracks"]) patches.push_back(trackPatch(p));
  auto task = ctxApplyOp(*ctx, "set_tracks", [patches](Timeline& t) {
    return std::optional<Json>(Json{{"track_ids", timeline::setTracks(t, patches).track_ids}});
  });
  co_return co_await std::move(task);
}

Task<Json> undo(Json, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  auto pending = edit::doUndo(ctx->store, project::MutationOptions{ctx->origin, ctx->signal});
  auto result = pending.wait();
  co_return co_await std::move(result);
}

Task<Json> redo(Json, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  auto pending = edit::doRedo(ctx->store, project::MutationOptions{ctx->origin, ctx->signal});
  auto result = pending.wait();
  co_return co_await std::move(result);
}

}  // namespace

void registerOpsTools(ClientToolRegistry& registry) {
  registry.add("get_timeline", getTimeline);
  registry.add("add_track", addTrack);
  registry.add("remove_tracks", removeTracks);
  registry.add("set_track", setTrack);
  registry.add("set_tracks", setTracks);
  registry.add("undo", undo);
  registry.add("redo", redo);
}

}  // namespace timeline_tools

void registerTimelineTools(ClientToolRegistry& registry) {
  // In the order of the tool table.
  timeline_tools::registerOpsTools(registry);
  timeline_tools::registerPlacementTools(registry);
  timeline_tools::registerEditTools(registry);
  timeline_tools::registerPropsTools(registry);
}

}  // namespace rk::tools
