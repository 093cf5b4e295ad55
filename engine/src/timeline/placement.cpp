/*
 * Puts clips on a timeline and rearranges them, changing it in place. Placing overwrites,
 * inserting first opens a gap, and text is simply appended. Moving books every new position before
 * it lifts the clips, clears their targets and puts them back. Duplicating appends copies at their
 * originals' spans and nudging computes new starts; both then hand over to moveClips. Plans hold
 * track and clip indexes rather than pointers, and those stay right only while no clip or track
 * ahead of them is removed.
 */
#include "timeline/placement.h"

#include <algorithm>
#include <map>
#include <set>

#include "timeline/document_fields.h"
#include "timeline/errors.h"
#include "timeline/frames.h"

namespace rk::timeline {

namespace {

// Indexes survive appended tracks and clips, which pointers may not, but not removals. The
// ordering lets positions be kept in a std::set.
struct Pos {
  std::size_t track, clip;
  auto operator<=>(const Pos&) const = default;
};

// Compares addresses, so `clip` must point into this very timeline as it stands now. A pointer
// that is not found yields {0, 0}, which looks like the first clip.
Pos positionOf(const Timeline& tl, const Clip* clip) {
  for (std::size_t t = 0; t < tl.tracks.size(); ++t)
    for (std::size_t c = 0; c < tl.tracks[t].clips.size(); ++c)
      if (&tl.tracks[t].clips[c] == clip) return {t, c};
  return {0, 0};
}

// The id a track resolution would pick for a clip kind when the caller names none.
std::string defaultTrackId(const std::optional<std::string>& trackId, std::string_view kind) {
  // An empty id counts as none. Without one, audio goes to "music", text to "captions" and any
  // other kind to "v1".
  if (trackId && !trackId->empty()) return *trackId;
  if (!DEFAULT_TRACK(kind).empty()) return std::string(DEFAULT_TRACK(kind));
  return std::string(DEFAULT_VISUAL_TRACK);
}

// Repeated notes are dropped, and the rest keep the order in which they first came.
void addNote(std::vector<std::string>& notes, const std::optional<std::string>& note) {
  if (note && std::find(notes.begin(), notes.end(), *note) == notes.end()) notes.push_back(*note);
}

// Spans are half-open: a clip ending at 30 does not overlap a span starting at 30. A clip lacking
// either edge overlaps nothing.
bool overlapsSpan(const Clip& c, FrameSpan span) {
  return c.timeline_in && c.timeline_out && *c.timeline_in < span.out && span.in < *c.timeline_out;
}

// The first unlocked track of `like`'s kind (for sound, not the music track) on which neither a
// clip nor a span already taken lies over `span`; else a new track of that kind named by its first
// letter and the smallest free number ("a2").
std::size_t freeLane(Timeline& timeline, const Track& like, FrameSpan span,
                     const std::vector<std::pair<std::size_t, FrameSpan>>& taken) {
  // Copied, because `like` may be one of timeline.tracks and the push_back below can move those in
  // memory.
  const std::string kind = like.kind.value_or("video");
  for (std::size_t i = 0; i < timeline.tracks.size(); ++i) {
    const Track& t = timeline.tracks[i];
    if (t.kind.value_or("video") != kind || t.isLocked()) continue;
    if (kind == "audio" && t.idText() == "music") continue;
    bool busy = std::any_of(t.clips.begin(), t.clips.end(),
                            [&](const Clip& c) { return overlapsSpan(c, span); });
    // Spans in `taken` are planned but not on the track yet; without this test two copies could be
    // given the same place.
    for (const auto& [lane, s] : taken)
      if (lane == i && s.in < span.out && span.in < s.out) busy = true;
    if (!busy) return i;
  }
  std::string id;
  for (int n = 1;; ++n) {
    id = kind.substr(0, 1) + std::to_string(n);
    if (!findTrack(timeline, id)) break;
  }
  Track t;
  t.id = id;
  t.kind = kind;
  t.z = nextZ(timeline.tracks);
  timeline.tracks.push_back(std::move(t));
  return timeline.tracks.size() - 1;
}

}  // namespace

PlaceResult placeClips(Timeline& timeline, const std::vector<MediaSpec>& specs) {
  // The lock is tested before anything changes, on the named track and also on the default track
  // a spec without one would land on, since placing overwrites what lies there.
  for (const MediaSpec& spec : specs)
    if (const Track* t = findTrack(timeline, defaultTrackId(spec.trackId, spec.kind)))
      assertEditable(*t);
  PlaceResult result;
  for (const MediaSpec& spec : specs) {
    auto created = appendMediaClip(timeline, spec, true);
    result.created.insert(result.created.end(), created.begin(), created.end());
    addNote(result.notes, spec.note);
  }
  // Counts the clips created, which need not equal the number of specs.
  result.count = result.created.size();
  return result;
}

InsertResult insertClips(Timeline& timeline, const std::vector<InsertSpec>& specs,
                         const std::optional<std::string>& trackId, Frame frame) {
  if (specs.empty()) throw OpError("nothing to insert");
  Frame total = 0;
  for (const InsertSpec& s : specs) total += s.dur;
  // The first spec's kind chooses the track for the whole run.
  std::size_t target = resolveTrack(timeline, trackId, specs.front().kind, true);
  assertEditable(timeline.tracks[target]);
  // One gap for the whole run is opened before any clip goes in, so the new clips are not pushed
  // by it. The sync-locked tracks are passed along with the target.
  rippleOpenGap(timeline, target, frame, total, syncLockedTracks(timeline, target));

  InsertResult result;
  result.track_id = timeline.tracks[target].idText();
  // Clips are laid end to end. Durations 30, 20 and 50 at frame 100 open a gap of 100 and start at
  // 100, 130 and 150.
  Frame cursor = frame;
  for (const InsertSpec& s : specs) {
    // The braces fill MediaSpec by position, so this list must follow the order of its fields. The
    // resolved track id keeps every clip on the track where the gap was opened.
    MediaSpec spec{s.source,   s.kind, cursor,    cursor + s.dur,  s.sIn,  s.sOut,
                   s.hasAudio, s.loop, s.stretch, result.track_id, s.note, s.speed};
    auto created = appendMediaClip(timeline, spec, false);
    result.created.insert(result.created.end(), created.begin(), created.end());
    addNote(result.notes, s.note);
    cursor += s.dur;
  }
  result.count = result.created.size();
  result.at = frame;
  result.pushed_by = total;
  return result;
}

TextClipsResult addTextClips(Timeline& timeline, const std::vector<JsonValue>& entries) {
  double fps = canvasFps(timeline);
  TextClipsResult result;
  for (const JsonValue& entry : entries) {
    FrameSpan span = spanFrames(entry, fps);
    Clip clip;
    clip.id = newId("txt");
    clip.kind = "text";
    clip.timeline_in = span.in;
    clip.timeline_out = span.out;
    JsonValue content = entry.get("content");
    // A bare string is wrapped as a list with one run: "Hi" becomes [{"text":"Hi"}].
    if (content.isString()) {
      JsonValue run = JsonValue::object();
      run.set("text", content);
      content = JsonValue::array();
      content.push(run);
    }
    if (!content.isNull()) setClipKey(clip, "content", content);
    // raw_ass alone is enough; content is required only without it.
    if (!clipKey(clip, "content") && entry.get("raw_ass").isNull())
      throw OpError(std::string("each entry needs 'content' (the text to show)") +
                    (entry.has("text") ? " — got 'text'" : ""));
    for (const char* key : {"style", "transform", "animation", "raw_ass", "rotate"})
      if (JsonValue v = entry.get(key); !v.isNull()) setClipKey(clip, key, v);

    std::optional<std::string> trackId;
    // `value` is named so that it outlives the pointer string() returns into it.
    if (const auto value = entry.get("track_id"); const std::string* id = value.string())
      trackId = *id;
    if (trackId)
      if (const Track* t = findTrack(timeline, *trackId)) assertEditable(*t);
    std::size_t ti = resolveTrack(
        timeline, trackId ? trackId : std::optional<std::string>("captions"), "text", true);
    // Copied before the clip is moved away, since the result still needs it.
    std::string clipId = *clip.id;
    // Nothing is cleared here, so a text clip may lie over others on its track.
    timeline.tracks[ti].clips.push_back(std::move(clip));
    result.created.push_back({clipId, timeline.tracks[ti].idText()});
  }
  result.count = result.created.size();
  return result;
}

// Works in three stages: book a destination for each named clip and its link partners, optionally
// refuse if a booking would cover a clip that stays, then lift, clear and put back. The first two
// stages read clips by index, so no clip may be removed before the last.
MoveResult moveClips(Timeline& timeline, const std::vector<ClipMove>& moves, MoveOptions options) {
  double fps = canvasFps(timeline);
  struct Booking {
    Pos from;
    std::size_t dest;
    Frame in, out;
    std::string id;
  };
  std::vector<Booking> bookings;
  // Each clip is booked once, and the first booking wins.
  std::set<Pos> booked;

  for (const ClipMove& move : moves) {
    TrackClip found = requireClip(timeline, move.clip_id);
    if (!move.to_timeline_in && !move.to_track)
      throw OpError("move for '" + move.clip_id + "' needs to_timeline_in and/or to_track");
    Pos from = positionOf(timeline, found.clip);
    const Clip& clip = timeline.tracks[from.track].clips[from.clip];
    Frame start = clip.timeline_in.value_or(0);
    // A move that names only a track keeps the clip's start, so its delta is 0.
    Frame newStart = move.to_timeline_in ? toFrames(*move.to_timeline_in, fps) : start;
    Frame delta = newStart - start;
    std::size_t dest = from.track;
    if (move.to_track) dest = resolveTrack(timeline, move.to_track, clipKind(clip), true);
    assertEditable(timeline.tracks[dest]);
    // Looked up again by index, so the reference does not rely on the tracks staying put during
    // resolveTrack.
    const Clip& lead = timeline.tracks[from.track].clips[from.clip];
    // A clip already booked as a partner of an earlier move keeps that booking, and the start
    // named in its own move is not used.
    if (booked.insert(from).second)
      bookings.push_back({from, dest, newStart, newStart + lead.length(), lead.idText()});
    if (options.ignoreLinks) continue;
    for (const TrackClip& p : linkPartners(timeline, lead)) {
      Pos pp = positionOf(timeline, p.clip);
      if (!booked.insert(pp).second) continue;
      // Partners shift by the same delta and stay on their own tracks: a lead going from 100 to
      // 130 takes a partner from 95 to 125.
      Frame pin = p.clip->timeline_in.value_or(0) + delta;
      bookings.push_back({pp, pp.track, pin, pin + p.clip->length(), p.clip->idText()});
    }
  }

  if (options.refuseOverwrite) {
    for (const Booking& b : bookings) {
      const Track& t = timeline.tracks[b.dest];
      for (std::size_t i = 0; i < t.clips.size(); ++i) {
        const Clip& other = t.clips[i];
        // Clips that are moving too leave their places, so they do not block; two clips may swap.
        if (booked.count({b.dest, i}) || !other.timeline_in || !other.timeline_out) continue;
        if (*other.timeline_in < b.out && b.in < *other.timeline_out)
          throw OpError("that would drop '" + b.id + "' on top of '" + other.idText() +
                        "' — move the group somewhere clear, or drag the clips one at a time to "
                        "overwrite");
      }
    }
  }

  // Copies are taken before any removal, since erasing makes the booked indexes wrong.
  std::vector<Clip> taken;
  taken.reserve(bookings.size());
  for (const Booking& b : bookings)
    taken.push_back(timeline.tracks[b.from.track].clips[b.from.clip]);
  for (std::size_t t = 0; t < timeline.tracks.size(); ++t) {
    auto& clips = timeline.tracks[t].clips;
    std::size_t i = 0;
    // `i` counts the original indexes, which requires erase_if to test every clip once and in
    // order.
    erase_if(clips, [&](const Clip&) { return booked.count({t, i++}) > 0; });
  }
  // All targets are cleared before any clip returns; clearing between the pushes could cut a clip
  // just put down.
  for (const Booking& b : bookings) clearRegion(timeline, b.dest, b.in, b.out);
  for (std::size_t k = 0; k < bookings.size(); ++k) {
    Clip& c = taken[k];
    c.timeline_in = bookings[k].in;
    c.timeline_out = bookings[k].out;
    timeline.tracks[bookings[k].dest].clips.push_back(std::move(c));
  }
  // The number of moves asked for, without the partners carried along.
  return {moves.size()};
}

DuplicateResult duplicateClipsToPositions(Timeline& timeline, const std::vector<ClipMove>& moves,
                                          bool ignoreLinks) {
  if (moves.empty()) throw OpError("nothing to duplicate");
  double fps = canvasFps(timeline);

  // Every original first: a copy may land on none of them, whichever move made it.
  struct Plan {
    // Points into `moves`, which outlives the plans.
    const ClipMove* move;
    std::vector<Pos> members;  // the named clip first, then its partners
  };
  std::vector<Plan> plans;
  std::set<Pos> originals;
  for (const ClipMove& move : moves) {
    TrackClip found = requireClip(timeline, move.clip_id);
    if (!move.to_timeline_in && !move.to_track)
      throw OpError("move for '" + move.clip_id + "' needs to_timeline_in and/or to_track");
    Plan plan{&move, {positionOf(timeline, found.clip)}};
    if (!ignoreLinks)
      for (const TrackClip& p : linkPartners(timeline, *found.clip))
        plan.members.push_back(positionOf(timeline, p.clip));
    originals.insert(plan.members.begin(), plan.members.end());
    plans.push_back(std::move(plan));
  }
  // Looks at the originals of every plan, and by index, so it still works after a track has been
  // added.
  auto originalUnder = [&](std::size_t track, FrameSpan span) -> const Clip* {
    for (const Pos& o : originals) {
      const Clip& c = timeline.tracks[o.track].clips[o.clip];
      if (o.track == track && overlapsSpan(c, span)) return &c;
    }
    return nullptr;
  };

  // Where each copy lands. The named copy goes where it was dropped; its partners ride along by
  // the same delta on their own tracks, or, where that would cover their own originals (a copy
  // on the track above at the same time), on a free lane of their kind: the first pair stays
  // whole and the copies form a pair of their own.
  struct Landing {
    Pos from;
    std::size_t lane;
    FrameSpan target;
  };
  std::vector<std::vector<Landing>> landings;
  std::vector<std::pair<std::size_t, FrameSpan>> taken;
  for (const Plan& plan : plans) {
    const Pos named = plan.members.front();
    const Clip& lead = timeline.tracks[named.track].clips[named.clip];
    Frame start = lead.timeline_in.value_or(0);
    Frame newStart = plan.move->to_timeline_in ? toFrames(*plan.move->to_timeline_in, fps) : start;
    Frame delta = newStart - start;
    std::size_t dest = named.track;
    if (plan.move->to_track)
      dest = resolveTrack(timeline, plan.move->to_track, clipKind(lead), true);
    assertEditable(timeline.tracks[dest]);
    std::vector<Landing> lands;
    for (const Pos& m : plan.members) {
      const Clip& c = timeline.tracks[m.track].clips[m.clip];
      // Computed before freeLane runs, because a new track can move the tracks `c` refers into.
      FrameSpan target{c.timeline_in.value_or(0) + delta, c.timeline_out.value_or(0) + delta};
      std::size_t lane = m.track;
      // The address tells the named clip, the first member, from its partners.
      if (&m == &plan.members.front()) {
        lane = dest;
        if (const Clip* under = originalUnder(lane, target))
          throw OpError("a copy can't land on top of its own original '" + under->idText() +
                        "' — drop it clear of the original or on another track");
      } else if (originalUnder(lane, target)) {
        // Take a video and its sound, both at 0 to 90, with the video copied to the track above at
        // the same time. The delta is 0, the sound would cover its own original, and so it goes to
        // another audio track such as "a2".
        lane = freeLane(timeline, timeline.tracks[m.track], target, taken);
      }
      // Recorded for every copy, so later partners looking for a lane avoid it as well.
      taken.push_back({lane, target});
      lands.push_back({m, lane, target});
    }
    landings.push_back(std::move(lands));
  }

  // The copies start on their lanes at their originals' spans; moving them by the delta then
  // overwrites what lies under their targets, never an original.
  DuplicateResult result;
  std::vector<ClipMove> copyMoves;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    std::optional<std::string> group;
    // A pair of copies gets a fresh group. A single copy gets none, which also drops the group it
    // inherited, so it is not tied to the original's partners.
    if (plans[i].members.size() > 1) group = newId("lg");
    std::vector<std::pair<std::size_t, Clip>> copies;
    for (const Landing& l : landings[i]) {
      Clip copy = timeline.tracks[l.from.track].clips[l.from.clip];
      copy.id = newId(clipKind(copy) == "audio" ? "aud" : "clip");
      copy.link_group = group;
      copies.emplace_back(l.lane, std::move(copy));
    }
    // Read before the loop below moves the copies out. The copy starts where its original does, so
    // the same request gives moveClips the same delta.
    copyMoves.push_back(
        {*copies.front().second.id, plans[i].move->to_timeline_in, plans[i].move->to_track});
    for (auto& [lane, copy] : copies) {
      result.new_clip_ids.push_back(*copy.id);
      timeline.tracks[lane].clips.push_back(std::move(copy));
    }
  }
  moveClips(timeline, copyMoves, {ignoreLinks, false});
  return result;
}

MoveResult nudgeClips(Timeline& timeline, const std::vector<std::string>& clipIds, Frame delta,
                      bool refuseOverwrite) {
  if (clipIds.empty()) throw OpError("nothing selected to nudge");
  std::optional<Frame> earliest;
  std::vector<Frame> starts;
  for (const std::string& id : clipIds) {
    Frame start = requireClip(timeline, id).clip->timeline_in.value_or(0);
    starts.push_back(start);
    earliest = earliest ? std::min(*earliest, start) : start;
  }
  // One shift for all, limited by the earliest clip, keeps the spacing: starts 10 and 40 nudged by
  // -30 move by -10, to 0 and 30.
  Frame applied = std::max(delta, -*earliest);
  if (applied == 0) throw OpError("the selection is already at frame 0");
  std::vector<ClipMove> moves;
  // Targets are absolute starts read before anything moves. As all share one shift, a linked clip
  // lands in the same place whether its own move or its partner's books it.
  for (std::size_t i = 0; i < clipIds.size(); ++i)
    moves.push_back(
        {clipIds[i], JsonValue(static_cast<long long>(starts[i] + applied)), std::nullopt});
  return moveClips(timeline, moves, {false, refuseOverwrite});
}

}  // namespace rk::timeline
