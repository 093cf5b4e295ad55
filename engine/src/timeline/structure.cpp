/*
 * Carries out the edits that change which clips and tracks exist or where they lie: splitting,
 * opening and closing gaps, clearing a range, and inserting. Range edits first cut the clips that
 * cross a boundary, so that later steps can treat a clip as wholly on one side, and then shift or
 * erase whole clips. Ripple edits cut and move linked clips as a group, while clearing a range
 * edits one track and dissolves the links it touches. Requests that break a rule are refused with
 * an OpError.
 */
#include "timeline/structure.h"

#include <algorithm>
#include <map>

#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/source_window.h"

namespace rk::timeline {

namespace {

std::string trackKindOf(const Track& t) {
  return t.kind ? *t.kind : "video";
}

std::string wantedTrackKind(std::string_view clipKind) {
  if (clipKind == "audio") return "audio";
  if (clipKind == "text") return "text";
  return "video";
}

// Strict at both ends: a clip at 10..20 is crossed by 11 to 19, not by 10 or 20. So a cut here
// makes no empty half, and neither half is found again, which lets the search in cutStraddlersAt
// end.
bool straddles(const Clip& c, Frame frame) {
  return c.timeline_in && c.timeline_out && *c.timeline_in < frame && frame < *c.timeline_out;
}

bool overlaps(const Clip& c, Frame in, Frame out) {
  return c.timeline_in && c.timeline_out && *c.timeline_in < out && in < *c.timeline_out;
}

// Divides a keyframe list at clip frame r: the left keeps t < r, the right t >= r moved to t - r.
// A side with no keys loses the property; a constant stays on both.
void divideKeys(std::optional<Animatable>& left, std::optional<Animatable>& right, Frame r) {
  // The right side comes in as a copy of the left, so a constant or absent property is already
  // correct on both.
  if (!left || left->isConstant()) return;
  std::vector<Keyframe> l, rt;
  for (const Keyframe& k : left->keys()) {
    // With r = 30, keys at 0, 20 and 40 become 0 and 20 on the left and 10 on the right; no key is
    // added at the cut.
    if (k.t < r) {
      l.push_back(k);
    } else {
      Keyframe moved = k;
      moved.t -= r;
      rt.push_back(std::move(moved));
    }
  }
  if (l.empty())
    left.reset();
  else
    left = Animatable(std::move(l));
  if (rt.empty())
    right.reset();
  else
    right = Animatable(std::move(rt));
}

void dropFadeEdge(Clip& c, bool head) {
  if (!c.fade) return;
  (head ? c.fade->in : c.fade->out).reset();
  if (!c.fade->in && !c.fade->out && c.fade->extra.empty()) c.fade.reset();
}

// Cuts every clip of the track that straddles the frame. With `newGroups`, a linked clip's right
// part starts a new group and every partner straddling the same frame is cut into it; without,
// only this track is cut and the groups touched are recorded as broken.
void cutStraddlersAt(Timeline& tl, std::size_t trackIdx, Frame frame, bool newGroups,
                     std::set<std::string>* broken) {
  // Each split inserts into the list being searched, so the search starts over until no clip
  // crosses the frame.
  while (true) {
    Track& track = tl.tracks[trackIdx];
    // Searched read-only: only the clip that is cut is taken for writing.
    const ClipList& clips = track.clips;
    auto it = std::find_if(clips.begin(), clips.end(),
                           [&](const Clip& c) { return straddles(c, frame); });
    if (it == clips.end()) return;
    std::optional<std::string> oldGroup;
    if (it->link_group && !it->link_group->empty()) oldGroup = it->link_group;
    std::optional<std::string> group;
    // A shared id for both halves would let normalizeLinks resize the right one to its lead: a
    // clip 0..100 cut at 40 would have its 60-frame half set to 40.
    if (oldGroup && newGroups) group = newId("lg");
    splitClipAt(track, static_cast<std::size_t>(it - clips.begin()), frame, group);
    if (oldGroup && broken && !newGroups) broken->insert(*oldGroup);
    if (!group) continue;
    // The halves just made do not straddle the frame, so only untouched partners are found.
    for (Track& other : tl.tracks) {
      const ClipList& others = other.clips;
      for (std::size_t i = 0; i < others.size(); ++i) {
        const Clip& p = others[i];
        if (p.link_group == oldGroup && straddles(p, frame)) {
          splitClipAt(other, i, frame, group);
          ++i;
        }
      }
    }
  }
}

using GroupIndex = std::map<std::string, std::vector<Clip*>>;

// Only linked clips are taken for writing; the rest of each track stays shared.
GroupIndex indexGroups(Timeline& tl) {
  // The pointers lead straight into the clip lists, so use the index before a clip is inserted or
  // erased.
  GroupIndex groups;
  for (Track& t : tl.tracks) {
    const ClipList& clips = t.clips;
    for (std::size_t i = 0; i < clips.size(); ++i)
      if (clips[i].link_group && !clips[i].link_group->empty())
        groups[*clips[i].link_group].push_back(&t.clips[i]);
  }
  return groups;
}

// Moves every clip starting at or after `from` on the given tracks by `delta`, with every link
// partner of each moved clip wherever it lies; no clip moves twice.
void shiftFrom(Timeline& tl, const std::vector<std::size_t>& tracks, Frame from, Frame delta) {
  GroupIndex groups = indexGroups(tl);
  std::set<const Clip*> moved;
  auto move = [&](Clip& c) {
    if (!moved.insert(&c).second) return;
    if (c.timeline_in) *c.timeline_in += delta;
    if (c.timeline_out) *c.timeline_out += delta;
  };
  // Starts are read before anything moves, so a partner moved earlier is not tested again.
  std::vector<Clip*> starters;
  for (std::size_t ti : tracks) {
    const ClipList& clips = tl.tracks[ti].clips;
    for (std::size_t i = 0; i < clips.size(); ++i)
      if (clips[i].timeline_in && *clips[i].timeline_in >= from)
        starters.push_back(&tl.tracks[ti].clips[i]);
  }
  for (Clip* c : starters) {
    bool first = !moved.count(c);
    move(*c);
    // Already moved as a partner, so its whole group has been moved too.
    if (!first) continue;
    if (c->link_group && !c->link_group->empty())
      for (Clip* p : groups[*c->link_group]) move(*p);
  }
}

}  // namespace

// ---- rules ----

void assertEditable(const Track& track) {
  if (track.isLocked())
    throw OpError("track '" + track.idText() + "' is locked — unlock it to edit its clips");
}

TrackClip requireClip(Timeline& timeline, std::string_view clipId) {
  TrackClip found = findClip(timeline, clipId);
  if (!found) throw OpError("clip '" + std::string(clipId) + "' not found");
  assertEditable(*found.track);
  return found;
}

Track& requireEditableTrack(Timeline& timeline, std::string_view trackId) {
  Track* t = findTrack(timeline, trackId);
  if (!t) throw OpError("track '" + std::string(trackId) + "' not found");
  assertEditable(*t);
  return *t;
}

// The anchor is left out because the ripple functions take it as a separate argument. A track
// without an id cannot be ignored by name.
std::vector<std::size_t> syncLockedTracks(const Timeline& timeline, std::size_t anchor,
                                          const std::set<std::string>& ignored) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < timeline.tracks.size(); ++i) {
    const Track& t = timeline.tracks[i];
    if (i == anchor || !t.isSyncLocked()) continue;
    if (t.id && ignored.count(*t.id)) continue;
    out.push_back(i);
  }
  return out;
}

// The id comes from the request, else from the default for the kind, else from the visual default.
// An existing track must match the kind. The result is an index, which stays right when further
// tracks are appended.
std::size_t resolveTrack(Timeline& timeline, const std::optional<std::string>& trackId,
                         std::string_view clipKind, bool create) {
  std::string wanted = wantedTrackKind(clipKind);
  std::string id;
  if (trackId && !trackId->empty())
    id = *trackId;
  else if (!DEFAULT_TRACK(clipKind).empty())
    id = std::string(DEFAULT_TRACK(clipKind));
  else
    id = std::string(DEFAULT_VISUAL_TRACK);
  if (auto idx = findTrackIndex(timeline, id)) {
    const Track& t = timeline.tracks[*idx];
    if (trackKindOf(t) != wanted)
      throw OpError("track '" + id + "' is a " + trackKindOf(t) + " track; a " +
                    std::string(clipKind) + " clip needs a " + wanted + " track");
    return *idx;
  }
  if (!create) throw OpError("track '" + id + "' not found");
  Track t;
  t.id = id;
  t.kind = wanted;
  t.z = nextZ(timeline.tracks);
  timeline.tracks.push_back(std::move(t));
  return timeline.tracks.size() - 1;
}

std::size_t resolveCaptionTrack(Timeline& timeline, const std::optional<std::string>& trackId,
                                const std::vector<FrameSpan>& spans) {
  // A named track is taken even when its clips overlap the spans; only the automatic choice looks
  // for free space.
  if (trackId && !trackId->empty()) return resolveTrack(timeline, trackId, "text", true);
  for (std::size_t i = 0; i < timeline.tracks.size(); ++i) {
    const Track& t = timeline.tracks[i];
    if (trackKindOf(t) != "text") continue;
    // With no spans at all, the first text track is taken.
    bool busy = false;
    for (const FrameSpan& s : spans)
      for (const Clip& c : t.clips)
        if (overlaps(c, s.in, s.out)) busy = true;
    if (!busy) return i;
  }
  std::string id = "captions";
  for (int n = 2; findTrack(timeline, id); ++n) id = "captions" + std::to_string(n);
  Track t;
  t.id = id;
  t.kind = "text";
  t.z = nextZ(timeline.tracks);
  timeline.tracks.push_back(std::move(t));
  return timeline.tracks.size() - 1;
}

FrameSpan spanFrames(const JsonValue& entry, double fps) {
  JsonValue in = entry.get("timeline_in");
  if (in.isNull()) throw OpError("each entry needs 'timeline_in'");
  Frame tin = toFrames(in, fps);
  Frame tout;
  if (JsonValue out = entry.get("timeline_out"); !out.isNull()) {
    tout = toFrames(out, fps);
  } else if (JsonValue dur = entry.get("duration"); !dur.isNull()) {
    tout = tin + toFrames(dur, fps);
  } else {
    throw OpError("each entry needs 'timeline_out' or 'duration'");
  }
  if (tout <= tin)
    throw OpError("timeline_out must be after timeline_in (got in=" + std::to_string(tin) +
                  ", out=" + std::to_string(tout) + " frames)");
  return {tin, tout};
}

// ---- structural helpers ----

std::size_t splitClipAt(Track& track, std::size_t index, Frame frame,
                        const std::optional<std::string>& newGroup) {
  // Both timeline edges must be set and frame must lie strictly between them, as straddles ensures
  // for cutStraddlersAt.
  Clip& left = track.clips[index];
  Clip right = left;
  right.id = newId("clip");
  Frame tin = *left.timeline_in;
  Frame tout = *left.timeline_out;
  if (left.source_in && left.source_out) {
    Frame sIn = *left.source_in, sOut = *left.source_out;
    Frame cut;
    if (left.loop.value_or(false)) {
      // A loop repeats its whole window to fill any span: both halves keep it.
      cut = -1;
    } else if (left.stretch.value_or(false)) {
      // A stretch retimes its window over the span: divide the window in proportion, keeping a
      // frame on each side when it has two.
      double frac = static_cast<double>(frame - tin) / static_cast<double>(tout - tin);
      // Span 0..100 over window 0..10, cut at 25: 0.25 * 10 = 2.5 rounds to 3, so the halves play
      // 0..3 and 3..10. The clamp keeps a cut near either end from leaving one half without
      // frames.
      cut = sIn + static_cast<Frame>(roundHalfUp(frac * static_cast<double>(sOut - sIn)));
      if (sOut - sIn >= 2)
        cut = std::clamp(cut, sIn + 1, sOut - 1);
      else
        cut = -1;
    } else {
      double speed = left.speed && *left.speed > 0 ? *left.speed : 1;
      // Follows the timing rule for the left half: 5 frames at speed 1.5 use 7.5, rounded to 8, so
      // source_in 40 gives a cut at 48. The right half starts on that same frame, so no source
      // frame is repeated or lost at the joint.
      cut = sIn + static_cast<Frame>(roundHalfUp(static_cast<double>(frame - tin) * speed));
    }
    if (cut >= 0) {
      left.source_out = cut;
      right.source_in = cut;
    }
  }
  left.timeline_out = frame;
  right.timeline_in = frame;

  // Key times count from the clip's start, so the cut is passed in clip frames.
  Frame r = frame - tin;
  divideKeys(left.opacity, right.opacity, r);
  divideKeys(left.rotate, right.rotate, r);
  divideKeys(left.volume, right.volume, r);
  if (left.transform) {
    Transform& lt = *left.transform;
    Transform& rt = *right.transform;
    if (lt.position) {
      divideKeys(lt.position->x, rt.position->x, r);
      divideKeys(lt.position->y, rt.position->y, r);
    }
    divideKeys(lt.scale, rt.scale, r);
    divideKeys(lt.scale_x, rt.scale_x, r);
    divideKeys(lt.scale_y, rt.scale_y, r);
  }
  if (newGroup && left.link_group && !left.link_group->empty()) right.link_group = newGroup;

  // The transition and fade-in belong to the clip's head, the fade-out to its tail.
  right.transition_in.reset();
  dropFadeEdge(right, true);
  dropFadeEdge(left, false);

  // Insertion comes last because it can move the clips in memory and end the use of left.
  track.clips.insert(track.clips.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                     std::move(right));
  return index + 1;
}

void rippleOpenGap(Timeline& timeline, std::size_t track, Frame frame, Frame span,
                   const std::vector<std::size_t>& syncTracks) {
  // Cutting first gives the part after frame a start that shiftFrom picks up. A clip 0..100 with a
  // 20-frame gap at 40 becomes 0..40 and 60..120. Sync tracks are only shifted: an unlinked clip
  // there that crosses frame stays put whole.
  cutStraddlersAt(timeline, track, frame, true, nullptr);
  std::vector<std::size_t> tracks{track};
  tracks.insert(tracks.end(), syncTracks.begin(), syncTracks.end());
  shiftFrom(timeline, tracks, frame, span);
}

void rippleDeleteRange(Timeline& timeline, std::size_t track, Frame start, Frame end,
                       const std::vector<std::size_t>& syncTracks) {
  if (end <= start) return;
  Frame span = end - start;
  // After both cuts a clip 0..100 with the range 20..50 is three pieces, and the middle one can be
  // erased whole. Linked partners that cross the same frames are cut too and share the new group
  // of each piece.
  cutStraddlersAt(timeline, track, start, true, nullptr);
  cutStraddlersAt(timeline, track, end, true, nullptr);

  // Clips are known by address from here to the final erase, so no step between may add or remove
  // one.
  std::set<const Clip*> marked;
  std::set<std::string> markedGroups;
  for (const Clip& c : timeline.tracks[track].clips) {
    if (!c.timeline_in || !c.timeline_out) continue;
    if (start <= *c.timeline_in && *c.timeline_out <= end && *c.timeline_out > *c.timeline_in) {
      marked.insert(&c);
      // Marks partners on other tracks as well, even where they reach outside the range.
      if (c.link_group && !c.link_group->empty()) markedGroups.insert(*c.link_group);
    }
  }
  auto isMarked = [&](const Clip& c) {
    return marked.count(&c) || (c.link_group && markedGroups.count(*c.link_group));
  };

  // Each sync track is tested before anything shifts. Clips at or after end move left by span, so
  // the first of them must not run into the last clip that stays. Range 20..50, clips 10..40 and
  // 60..80: 60 - 30 = 30 lies before 40, so it throws; a start at 70 would fit exactly.
  for (std::size_t si : syncTracks) {
    const Track& st = timeline.tracks[si];
    std::optional<Frame> earliest;
    Frame latestEnd = 0;
    for (const Clip& c : st.clips) {
      if (isMarked(c) || !c.timeline_in) continue;
      if (*c.timeline_in >= end)
        earliest = earliest ? std::min(*earliest, *c.timeline_in) : *c.timeline_in;
      else
        latestEnd = std::max(latestEnd, c.timeline_out.value_or(0));
    }
    if (earliest && *earliest - span < latestEnd)
      throw OpError("sync-locked track '" + st.idText() + "' can't absorb the " +
                    std::to_string(span) + "-frame ripple (its clips would overlap); pass '" +
                    st.idText() + "' in ignore_sync_locked_tracks to leave it in place");
  }

  std::vector<std::size_t> tracks{track};
  tracks.insert(tracks.end(), syncTracks.begin(), syncTracks.end());
  shiftFrom(timeline, tracks, end, -span);

  for (Track& t : timeline.tracks) erase_if(t.clips, [&](const Clip& c) { return isMarked(c); });
}

// Unlike a ripple, nothing moves, and partners on other tracks are neither cut nor erased; they
// only lose their link.
void clearRegion(Timeline& timeline, std::size_t track, Frame start, Frame end) {
  if (end <= start) return;
  std::set<std::string> broken;
  // No new group is given, so halves keep the old id until the whole group is dissolved below.
  // Left linked, a trimmed clip could be set back to its lead's length by normalizeLinks.
  cutStraddlersAt(timeline, track, start, false, &broken);
  cutStraddlersAt(timeline, track, end, false, &broken);
  erase_if(timeline.tracks[track].clips, [&](const Clip& c) {
    if (!c.timeline_in || !c.timeline_out) return false;
    bool inside = start <= *c.timeline_in && *c.timeline_out <= end;
    if (inside && c.link_group && !c.link_group->empty()) broken.insert(*c.link_group);
    return inside;
  });
  if (broken.empty()) return;
  for (Track& t : timeline.tracks) {
    const ClipList& clips = t.clips;
    for (std::size_t i = 0; i < clips.size(); ++i)
      if (clips[i].link_group && broken.count(*clips[i].link_group)) t.clips[i].link_group.reset();
  }
}

std::string insertClipClone(Timeline& timeline, std::size_t track, const Clip& clip, Frame frame,
                            const std::vector<std::size_t>& syncTracks) {
  Frame length = std::max<Frame>(1, clip.length());
  // The gap is opened before the copy exists, so the copy is not shifted with the rest.
  rippleOpenGap(timeline, track, frame, length, syncTracks);
  Clip copy = clip;
  copy.id = newId("clip");
  // The copy stands alone; with the old id, later ripples would move it along with the original's
  // group.
  copy.link_group.reset();
  copy.timeline_in = frame;
  copy.timeline_out = frame + length;
  // A copy that lands first on its track has no clip to come in from.
  Track& t = timeline.tracks[track];
  const ClipList& clips = t.clips;
  bool hasPredecessor = std::any_of(clips.begin(), clips.end(), [&](const Clip& c) {
    return c.timeline_in && *c.timeline_in < frame;
  });
  if (!hasPredecessor) copy.transition_in.reset();
  t.clips.push_back(std::move(copy));
  return *t.clips.back().id;
}

std::vector<CreatedClip> appendMediaClip(Timeline& timeline, const MediaSpec& spec,
                                         bool overwrite) {
  std::vector<CreatedClip> created;
  Clip clip;
  clip.id = newId("clip");
  if (spec.kind == "video" || spec.kind == "image" || spec.kind == "audio") clip.kind = spec.kind;
  clip.media_ref = spec.source;
  if (spec.kind == "video" || spec.kind == "audio") {
    const double speed = spec.speed && *spec.speed > 0 ? *spec.speed : 1;
    if (speed != 1) clip.speed = speed;
    clip.source_in = spec.sIn.value_or(0);
    // An explicit end is stored as given; otherwise 100 timeline frames at speed 1.5 take 150
    // source frames.
    clip.source_out =
        spec.sOut ? *spec.sOut : *clip.source_in + consumedFrames(spec.tout - spec.tin, speed);
  }
  clip.timeline_in = spec.tin;
  clip.timeline_out = spec.tout;
  if (spec.kind == "audio") {
    if (spec.loop) clip.loop = true;
    if (spec.stretch) clip.stretch = true;
  }

  std::size_t ti = resolveTrack(timeline, spec.trackId, spec.kind, true);
  // Clears only the main clip's track; the audio looks for a free lane instead.
  if (overwrite) clearRegion(timeline, ti, spec.tin, spec.tout);

  std::optional<Clip> audio;
  if (spec.kind == "video" && spec.hasAudio) {
    std::string group = newId("lg");
    clip.link_group = group;
    Clip a;
    a.id = newId("aud");
    a.kind = "audio";
    a.media_ref = spec.source;
    // Same window, speed and span as the picture, so the pair is already in step and
    // normalizeLinks has nothing to change in it.
    a.source_in = clip.source_in;
    a.source_out = clip.source_out;
    a.speed = clip.speed;
    a.timeline_in = spec.tin;
    a.timeline_out = spec.tout;
    a.link_group = group;
    audio = std::move(a);
  }

  std::string clipId = *clip.id;
  timeline.tracks[ti].clips.push_back(std::move(clip));
  created.push_back({clipId, spec.kind, timeline.tracks[ti].idText(), std::nullopt});

  if (audio) {
    std::optional<std::size_t> lane;
    for (std::size_t i = 0; i < timeline.tracks.size() && !lane; ++i) {
      const Track& t = timeline.tracks[i];
      if (trackKindOf(t) != "audio" || t.idText() == "music" || t.isLocked()) continue;
      bool busy = std::any_of(t.clips.begin(), t.clips.end(),
                              [&](const Clip& c) { return overlaps(c, spec.tin, spec.tout); });
      if (!busy) lane = i;
    }
    // Names the new lane with the first free number: with a1 and a2 taken, it is a3.
    if (!lane) {
      std::string id;
      for (int n = 1;; ++n) {
        id = "a" + std::to_string(n);
        if (!findTrack(timeline, id)) break;
      }
      Track t;
      t.id = id;
      t.kind = "audio";
      t.z = nextZ(timeline.tracks);
      timeline.tracks.push_back(std::move(t));
      lane = timeline.tracks.size() - 1;
    }
    std::string audioId = *audio->id;
    timeline.tracks[*lane].clips.push_back(std::move(*audio));
    created.push_back({audioId, "audio", timeline.tracks[*lane].idText(), clipId});
  }
  return created;
}

}  // namespace rk::timeline
