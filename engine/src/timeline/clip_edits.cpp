#include "timeline/clip_edits.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/helpers.h"
#include "timeline/structure.h"

namespace rk::timeline {

namespace {

std::size_t trackIndex(const Timeline& tl, const Track* t) {
  return static_cast<std::size_t>(t - tl.tracks.data());
}

std::string trimmed(const std::optional<std::string>& s) {
  if (!s) return "";
  auto b = s->find_first_not_of(" \t\n\r");
  if (b == std::string::npos) return "";
  auto e = s->find_last_not_of(" \t\n\r");
  return s->substr(b, e - b + 1);
}

// A flag's truth value: false, 0, NaN and the empty text are false, anything else true.
bool truthy(const JsonValue& v) {
  if (auto b = v.boolean()) return *b;
  if (auto n = v.number()) return *n != 0 && !std::isnan(*n);
  if (const std::string* s = v.string()) return !s->empty();
  return !v.isNull();
}

}  // namespace

EnableResult setClipEnabled(Timeline& timeline, const std::vector<std::string>& clipIds,
                            bool enabled) {
  std::set<const Clip*> touched;
  for (const std::string& id : clipIds) {
    TrackClip found = requireClip(timeline, id);
    std::vector<Clip*> clips{found.clip};
    for (const TrackClip& p : linkPartners(timeline, *found.clip)) clips.push_back(p.clip);
    for (Clip* c : clips) {
      // Enabling removes the key; it never writes false.
      if (enabled)
        c->disabled.reset();
      else
        c->disabled = true;
      touched.insert(c);
    }
  }
  if (touched.empty()) throw OpError("no clips to enable or disable");
  return {touched.size(), enabled};
}

NewClipsResult splitClips(Timeline& timeline, const std::vector<SplitEntry>& entries) {
  double fps = canvasFps(timeline);
  NewClipsResult result;
  for (const SplitEntry& e : entries) {
    TrackClip found = requireClip(timeline, e.clip_id);
    Frame at = toFrames(e.at, fps);
    Frame tin = found.clip->timeline_in.value_or(0), tout = found.clip->timeline_out.value_or(0);
    if (!(tin < at && at < tout))
      throw OpError("split 'at' (" + std::to_string(at) + "f) must be strictly inside the clip (" +
                    std::to_string(tin) + ".." + std::to_string(tout) + "f)");
    std::optional<std::string> oldGroup = found.clip->link_group;
    if (oldGroup && oldGroup->empty()) oldGroup.reset();
    std::optional<std::string> group;
    if (oldGroup) group = newId("lg");
    Track& track = *found.track;
    std::size_t index = track.clips.indexOf(found.clip);
    std::size_t right = splitClipAt(track, index, at, group);
    result.new_clip_ids.push_back(*track.clips[right].id);
    if (!oldGroup) continue;
    for (Track& t : timeline.tracks)
      for (std::size_t i = 0; i < t.clips.size(); ++i) {
        Clip& p = t.clips[i];
        if (p.link_group == oldGroup && p.timeline_in && p.timeline_out && *p.timeline_in < at &&
            at < *p.timeline_out) {
          splitClipAt(t, i, at, group);
          ++i;
        }
      }
  }
  return result;
}

NewClipsResult duplicateClips(Timeline& timeline, const std::vector<std::string>& clipIds) {
  NewClipsResult result;
  for (const std::string& id : clipIds) {
    TrackClip found = requireClip(timeline, id);
    std::size_t ti = trackIndex(timeline, found.track);
    Clip copy = *found.clip;
    Frame end = copy.timeline_out.value_or(0);
    result.new_clip_ids.push_back(
        insertClipClone(timeline, ti, copy, end, syncLockedTracks(timeline, ti)));
  }
  return result;
}

NewClipsResult pasteClips(Timeline& timeline, const std::vector<Clip>& clips,
                          const std::string& trackId, const std::optional<JsonValue>& at) {
  Track& track = requireEditableTrack(timeline, trackId);
  std::size_t ti = trackIndex(timeline, &track);
  Frame cursor = at && !at->isNull() ? toFrames(*at, canvasFps(timeline)) : 0;
  NewClipsResult result;
  for (const Clip& clip : clips) {
    std::string id = insertClipClone(timeline, ti, clip, cursor, syncLockedTracks(timeline, ti));
    result.new_clip_ids.push_back(id);
    cursor += std::max<Frame>(1, clip.length());
  }
  return result;
}

RemoveResult removeClips(Timeline& timeline, const std::vector<std::string>& clipIds) {
  std::set<const Clip*> doomed;
  for (const std::string& id : clipIds) {
    TrackClip found = findClip(timeline, id);
    if (!found) continue;
    assertEditable(*found.track);
    doomed.insert(found.clip);
    for (const TrackClip& p : linkPartners(timeline, *found.clip)) doomed.insert(p.clip);
  }
  std::size_t removed = 0;
  for (Track& t : timeline.tracks)
    removed += erase_if(t.clips, [&](const Clip& c) { return doomed.count(&c) > 0; });
  if (removed == 0) throw OpError("no matching clip ids");
  return {removed};
}

LinkResult linkClips(Timeline& timeline, const std::vector<std::string>& clipIds) {
  std::set<Clip*> members;
  for (const std::string& id : clipIds) {
    TrackClip found = requireClip(timeline, id);
    members.insert(found.clip);
    for (const TrackClip& p : linkPartners(timeline, *found.clip)) members.insert(p.clip);
  }
  std::string group = newId("lg");
  for (Clip* c : members) c->link_group = group;
  return {members.size(), group};
}

UnlinkResult unlinkClips(Timeline& timeline, const std::vector<std::string>& clipIds) {
  std::set<Clip*> members;
  for (const std::string& id : clipIds) {
    TrackClip found = findClip(timeline, id);
    if (!found) continue;
    assertEditable(*found.track);
    members.insert(found.clip);
    for (const TrackClip& p : linkPartners(timeline, *found.clip)) members.insert(p.clip);
  }
  std::size_t unlinked = 0;
  for (Clip* c : members)
    if (c->link_group) {
      c->link_group.reset();
      ++unlinked;
    }
  if (unlinked == 0) throw OpError("no linked clips to unlink");
  return {unlinked};
}

RippleDeleteResult rippleDelete(Timeline& timeline, const RippleDeleteArgs& args) {
  std::string trackId = trimmed(args.track_id);
  std::string clipId = trimmed(args.clip_id);
  if (trackId.empty() && clipId.empty())
    throw OpError(
        "provide track_id or clip_id — track_id cuts across a whole track; clip_id cuts within "
        "one clip.");
  RippleDeleteResult result;
  bool hasPair = args.start && !args.start->isNull() && args.end && !args.end->isNull();
  if (!args.ranges.empty() && hasPair)
    result.notes.push_back(
        "used the ranges list; the single start/end you also passed was ignored.");

  std::size_t anchor = 0;
  std::optional<FrameSpan> clipSpan;
  TrackClip byClip = clipId.empty() ? TrackClip{} : findClip(timeline, clipId);
  if (byClip) {
    assertEditable(*byClip.track);
    anchor = trackIndex(timeline, byClip.track);
    clipSpan =
        FrameSpan{byClip.clip->timeline_in.value_or(0), byClip.clip->timeline_out.value_or(0)};
    if (!trackId.empty())
      result.notes.push_back(
          "used clip_id (the cut is clamped to that one clip's span); the track_id you also "
          "passed was ignored — pass just track_id to cut across the whole track.");
  } else if (!clipId.empty()) {
    if (trackId.empty()) throw OpError("clip '" + clipId + "' not found");
    Track* t = findTrack(timeline, trackId);
    if (!t)
      throw OpError("neither clip_id '" + clipId + "' nor track_id '" + trackId +
                    "' matched anything on the timeline.");
    assertEditable(*t);
    anchor = trackIndex(timeline, t);
    result.notes.push_back("clip_id '" + clipId +
                           "' didn't match any clip, so the cut ran across " + "track_id '" +
                           trackId + "' instead.");
  } else {
    anchor = trackIndex(timeline, &requireEditableTrack(timeline, trackId));
  }

  double fps = canvasFps(timeline);
  std::vector<FrameSpan> ranges;
  auto addRange = [&](const JsonValue& s, const JsonValue& e) {
    Frame start = toFrames(s, fps), end = toFrames(e, fps);
    if (end <= start)
      throw OpError("ripple range end must be after start (got " + std::to_string(start) + ".." +
                    std::to_string(end) + ")");
    ranges.push_back({start, end});
  };
  if (!args.ranges.empty()) {
    for (const RippleRange& r : args.ranges) addRange(r.start, r.end);
  } else if (hasPair) {
    addRange(*args.start, *args.end);
  }
  if (ranges.empty())
    throw OpError(
        "give the cut window: a non-empty ranges list ([{start,end}, ...] in frames) OR a single "
        "start+end pair.");
  std::sort(ranges.begin(), ranges.end(),
            [](const FrameSpan& a, const FrameSpan& b) { return a.in < b.in; });
  std::vector<FrameSpan> merged;
  for (const FrameSpan& r : ranges) {
    if (!merged.empty() && r.in <= merged.back().out)
      merged.back().out = std::max(merged.back().out, r.out);
    else
      merged.push_back(r);
  }
  if (clipSpan) {
    std::vector<FrameSpan> inside;
    for (const FrameSpan& r : merged) {
      FrameSpan c{std::max(r.in, clipSpan->in), std::min(r.out, clipSpan->out)};
      if (c.out > c.in) inside.push_back(c);
    }
    if (inside.empty())
      throw OpError("no range overlaps clip '" + clipId + "' span [" +
                    std::to_string(clipSpan->in) + ", " + std::to_string(clipSpan->out) + ")");
    merged = std::move(inside);
  }

  std::set<std::string> ignored(args.ignore_sync_locked_tracks.begin(),
                                args.ignore_sync_locked_tracks.end());
  std::vector<std::size_t> sync = syncLockedTracks(timeline, anchor, ignored);
  // Latest first, so deleting one range never moves the frames of those still to come.
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
    rippleDeleteRange(timeline, anchor, it->in, it->out, sync);
    result.removed_span += it->out - it->in;
  }
  result.ranges = merged.size();
  result.track = timeline.tracks[anchor].idText();
  return result;
}

TrackResult setTrack(Timeline& timeline, const TrackPatch& patch) {
  Track* t = findTrack(timeline, patch.track_id);
  if (!t) throw OpError("track '" + patch.track_id + "' not found");
  auto flag = [](std::optional<bool>& field, const std::optional<JsonValue>& v) {
    if (v && !v->isNull()) field = truthy(*v);
  };
  flag(t->mute, patch.mute);
  flag(t->hidden, patch.hidden);
  flag(t->sync_locked, patch.sync_locked);
  flag(t->locked, patch.locked);
  flag(t->solo, patch.solo);
  if (patch.z && !patch.z->isNull()) {
    std::optional<double> z = patch.z->number();
    double parsed = 0;
    if (!z)
      if (const std::string* s = patch.z->string();
          s && tryParseTimestamp(*s, parsed) && s->find(':') == std::string::npos)
        z = parsed;
    if (z && std::isfinite(*z)) t->z = std::trunc(*z);
  }
  return {patch.track_id};
}

TracksResult setTracks(Timeline& timeline, const std::vector<TrackPatch>& patches) {
  TracksResult result;
  for (const TrackPatch& p : patches) result.track_ids.push_back(setTrack(timeline, p).track_id);
  return result;
}

}  // namespace rk::timeline
