// The structural edits: move, split, remove, ripple delete, link and unlink.
#include "timeline/clip_edits.h"
#include "timeline/errors.h"
#include "timeline/placement.h"
#include "tools/host/apply.h"
#include "tools/timeline/common.h"
#include "tools/timeline/timeline_tools.h"

namespace rk::tools::timeline_tools {

namespace {

using timeline::Timeline;

// Tolerates ids sent as numbers: 7 becomes "7". A missing id becomes "", which is not refused here
// but handed to the operation.
std::string idOf(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
}

// The handlers here share one shape: check the arguments, turn them into the operation's own
// types, then give ctxApplyOp a lambda that edits the timeline and returns the receipt's facts.
// The lambda holds copies, so it does not depend on the JSON it was built from.
Task<Json> moveClips(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const Json& list = arg(args, "moves");
  if (!list.is_array()) co_return refusal("moves must be a list");
  std::vector<timeline::ClipMove> moves;
  for (const auto& m : list) {
    timeline::ClipMove move;
    move.clip_id = idOf(arg(m, "clip_id"));
    // The tool declares timeline_in and track_id; the operation's own names are accepted too.
    const Json& at = has(m, "timeline_in") ? arg(m, "timeline_in") : arg(m, "to_timeline_in");
    // Without a position the field stays unset instead of becoming 0, so a move can name just a
    // track.
    if (!at.is_null()) move.to_timeline_in = jv(at);
    const Json& track = has(m, "track_id") ? arg(m, "track_id") : arg(m, "to_track");
    // A blank or non-text track is treated as not given.
    if (auto t = text(track)) move.to_track = *t;
    moves.push_back(std::move(move));
  }
  auto task = ctxApplyOp(*ctx, "move_clips", [moves](Timeline& t) {
    const auto r = timeline::moveClips(t, moves);
    return std::optional<Json>(Json{{"moved", r.moved}});
  });
  co_return co_await std::move(task);
}

Task<Json> splitClips(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const Json& list = arg(args, "splits");
  if (!list.is_array()) co_return refusal("splits must be a list");
  std::vector<timeline::SplitEntry> splits;
  // A missing "at" is passed on as a null value; nothing is checked here beyond the outer list.
  for (const auto& s : list) splits.push_back({idOf(arg(s, "clip_id")), jv(arg(s, "at"))});
  auto task = ctxApplyOp(*ctx, "split_clips", [splits](Timeline& t) {
    const auto r = timeline::splitClips(t, splits);
    return std::optional<Json>(Json{{"new_clip_ids", r.new_clip_ids}});
  });
  co_return co_await std::move(task);
}

Task<Json> removeClips(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  if (!arg(args, "clip_ids").is_array()) co_return refusal("clip_ids must be a list");
  const auto ids = textList(arg(args, "clip_ids"));
  auto task = ctxApplyOp(*ctx, "remove_clips", [ids](Timeline& t) {
    const auto r = timeline::removeClips(t, ids);
    return std::optional<Json>(Json{{"removed", r.removed}});
  });
  co_return co_await std::move(task);
}

// Takes a clip, a list of ranges or a single start and end, and passes on whichever are given
// without choosing between them.
Task<Json> rippleDelete(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  timeline::RippleDeleteArgs a;
  a.track_id = text(arg(args, "track_id"));
  a.clip_id = text(arg(args, "clip_id"));
  if (arg(args, "ranges").is_array()) {
    for (const auto& r : args["ranges"])
      a.ranges.push_back({jv(arg(r, "start")), jv(arg(r, "end"))});
  }
  // Tested first because indexing a mutable JSON object with an absent key would insert it.
  if (has(args, "start")) a.start = jv(args["start"]);
  if (has(args, "end")) a.end = jv(args["end"]);
  // This argument is either a boolean or a list of track ids. For a boolean textList gives an
  // empty list, and for a list ignoreAll stays false, so the two forms do not mix.
  const Json& ignore = arg(args, "ignore_sync_locked_tracks");
  const bool ignoreAll = ignore.is_boolean() && ignore.get<bool>();
  a.ignore_sync_locked_tracks = textList(ignore);
  auto task = ctxApplyOp(*ctx, "ripple_delete", [a, ignoreAll](Timeline& t) {
    // Works on a copy because the captured request is const here, and the track ids needed for
    // `true` are known only once the timeline is at hand.
    timeline::RippleDeleteArgs request = a;
    // `true` leaves every other track where it is: a ripple of this track alone.
    if (ignoreAll) {
      for (const auto& track : t.tracks)
        request.ignore_sync_locked_tracks.push_back(track.idText());
    }
    const auto r = timeline::rippleDelete(t, request);
    Json facts{{"track", r.track}, {"removed_span", r.removed_span}, {"ranges", r.ranges}};
    if (!r.notes.empty()) facts["notes"] = r.notes;
    return std::optional<Json>(facts);
  });
  co_return co_await std::move(task);
}

Task<Json> linkClips(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const auto ids = textList(arg(args, "clip_ids"));
  // Anything but a list reads as empty, so a missing clip_ids is refused here too.
  if (ids.size() < 2) co_return refusal("link needs at least 2 clip_ids");
  auto task = ctxApplyOp(*ctx, "link_clips", [ids](Timeline& t) {
    const auto r = timeline::linkClips(t, ids);
    return std::optional<Json>(Json{{"linked", r.linked}, {"link_group", r.link_group}});
  });
  co_return co_await std::move(task);
}

Task<Json> unlinkClips(Json args, ToolContextPtr ctx) {
  if (!ctx) co_return notReadyResult();
  const auto ids = textList(arg(args, "clip_ids"));
  if (ids.empty()) co_return refusal("clip_ids must be a non-empty list");
  auto task = ctxApplyOp(*ctx, "unlink_clips", [ids](Timeline& t) {
    const auto r = timeline::unlinkClips(t, ids);
    return std::optional<Json>(Json{{"unlinked", r.unlinked}});
  });
  co_return co_await std::move(task);
}

}  // namespace

// Each name here matches the label its handler passes to ctxApplyOp.
void registerEditTools(ClientToolRegistry& registry) {
  registry.add("move_clips", moveClips);
  registry.add("split_clips", splitClips);
  registry.add("remove_clips", removeClips);
  registry.add("ripple_delete", rippleDelete);
  registry.add("link_clips", linkClips);
  registry.add("unlink_clips", unlinkClips);
}

}  // namespace rk::tools::timeline_tools
