/*
 * Edits clip edges and source windows on a timeline, and writes clip properties in bulk. Trim to
 * playhead, ripple, roll and slide work out which edge goes to which frame and hand it to
 * moveEdge, which turns it into one entry for trimClips; a slip builds its entry itself. trimClips
 * and setClipProperties are where windows pass through resolveSourceWindow and where linked clips
 * are dragged along. Both need the clip's old span, so it is read before anything is written.
 * Requests that cannot be met are refused by throwing OpError.
 */
#include "timeline/trimming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "timeline/document_fields.h"
#include "timeline/errors.h"
#include "timeline/frames.h"
#include "timeline/helpers.h"
#include "timeline/structure.h"

namespace rk::timeline {

namespace {

// No entry and an entry holding nothing give the same answer, so callers have one case for an
// unknown length.
std::optional<double> mediaLength(const MediaLengths& lengths, const std::string& id) {
  auto it = lengths.find(id);
  return it == lengths.end() ? std::nullopt : it->second;
}

// Keeps the order in which notes first appear and drops exact repeats, so several clips with the
// same note report it once.
void addNotes(std::vector<std::string>& notes, const std::vector<std::string>& more) {
  for (const std::string& n : more)
    if (std::find(notes.begin(), notes.end(), n) == notes.end()) notes.push_back(n);
}

// A missing or zero speed counts as 1, which keeps zero out of later divisions. A negative speed
// passes through as it is.
double speedOf(const Clip& c) {
  return c.speed && *c.speed != 0 ? *c.speed : 1;
}

// Keeps an absent edge absent; turning it into 0 would look like a real edge at the first frame.
std::optional<double> asDouble(const std::optional<Frame>& f) {
  if (!f) return std::nullopt;
  return static_cast<double>(*f);
}

// Works by pointer distance, so the track must be an element of this timeline's own vector, and
// the vector must not have been resized since the pointer was taken.
std::size_t trackIndex(const Timeline& tl, const Track* t) {
  return static_cast<std::size_t>(t - tl.tracks.data());
}

// Values are printed after conversion, so the text shows frames even when the caller gave seconds
// or a time code.
std::string rangeText(Frame in, Frame out) {
  return "(got in=" + std::to_string(in) + ", out=" + std::to_string(out) + " frames)";
}

// Moves one edge of a clip to a frame, the other pinned, as a trim entry.
TrimResult moveEdge(Timeline& tl, const std::string& clipId, Edge edge, Frame f,
                    const MediaLengths& lengths) {
  // Only the edge and its matching source edge go into the entry; trimClips fills in the other two
  // from the clip. Everything needed is read from the clip before that call, since it changes the
  // same clip.
  const Clip& c = *requireClip(tl, clipId).clip;
  Frame tin = c.timeline_in.value_or(0), tout = c.timeline_out.value_or(0);
  Frame length = edge == Edge::Head ? tout - f : f - tin;
  if (length <= 0) throw OpError("that edge would leave the clip with no length");
  TrimEntry entry{clipId, {}, {}, {}, {}};
  // The new length in timeline frames becomes the amount of footage it uses at the clip's speed,
  // so both sides of the clip stay in step.
  Frame used = consumedFrames(static_cast<double>(length), c.speed.value_or(1));
  if (edge == Edge::Head) {
    // The head keeps source_out and counts back from it: with source_out 150 and 80 frames used,
    // source_in becomes 70. If the footage before source_out is too short, source_in stops at 0.
    entry.timeline_in = JsonValue(static_cast<long long>(f));
    if (c.source_in && c.source_out)
      entry.source_in = JsonValue(static_cast<long long>(std::max<Frame>(0, *c.source_out - used)));
  } else {
    // The tail keeps source_in and counts forward: with source_in 50 and 80 frames used,
    // source_out becomes 130. A clip lacking either source edge has only its timeline edge moved.
    entry.timeline_out = JsonValue(static_cast<long long>(f));
    if (c.source_in && c.source_out)
      entry.source_out = JsonValue(static_cast<long long>(*c.source_in + used));
  }
  return trimClips(tl, {entry}, lengths);
}

// True for a leading slash or backslash, for a drive prefix such as "C:", and for a ".." segment
// anywhere in the path. An empty reference gives false.
bool isUnsafeMediaRef(const std::string& ref) {
  if (ref.empty()) return false;
  if (ref[0] == '/' || ref[0] == '\\') return true;
  if (ref.size() >= 2 && std::isalpha(static_cast<unsigned char>(ref[0])) && ref[1] == ':')
    return true;
  // Splits on both kinds of slash whatever the platform and compares whole segments, so "a/../b"
  // is refused while "a..b" and "..." pass.
  std::size_t start = 0;
  while (start <= ref.size()) {
    std::size_t end = ref.find_first_of("/\\", start);
    if (end == std::string::npos) end = ref.size();
    if (ref.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// The output is cut at 63 characters, so a huge value is shortened instead of overrunning the
// buffer.
std::string oneDecimal(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", x);
  return buf;
}

}  // namespace

// Entries are applied in turn, so a second entry for the same clip starts from the result of the
// first. For each one the wanted edges are checked for order before the clip is changed.
TrimResult trimClips(Timeline& timeline, const std::vector<TrimEntry>& entries,
                     const MediaLengths& lengths) {
  double fps = canvasFps(timeline);
  TrimResult result;
  for (const TrimEntry& e : entries) {
    Clip& c = *requireClip(timeline, e.clip_id).clip;
    std::vector<TrackClip> partners = linkPartners(timeline, c);
    // A given value is converted to frames at the canvas rate; an edge left out keeps its current
    // value, which may itself be absent.
    auto want = [&](const std::optional<JsonValue>& given, const std::optional<Frame>& current) {
      return given ? std::optional<Frame>(toFrames(*given, fps)) : current;
    };
    std::optional<Frame> sIn = want(e.source_in, c.source_in);
    std::optional<Frame> sOut = want(e.source_out, c.source_out);
    std::optional<Frame> tIn = want(e.timeline_in, c.timeline_in);
    std::optional<Frame> tOut = want(e.timeline_out, c.timeline_out);
    // The order checks compare the wanted values, so a new source_in is tested against the old
    // source_out when only one is given. A pair with an absent edge is not checked.
    if (sIn && sOut && *sOut <= *sIn)
      throw OpError("source_out must be after source_in " + rangeText(*sIn, *sOut));
    if (tIn && tOut && *tOut <= *tIn)
      throw OpError("timeline_out must be after timeline_in " + rangeText(*tIn, *tOut));

    // This must be copied before the writes below, because dragLinkPartners is given the old span
    // and the new one.
    FrameSpan before{c.timeline_in.value_or(0), c.timeline_out.value_or(0)};
    bool window = !c.fillsSlot() && sIn.has_value();
    // A window is resolved only when the clip has a source_in, both timeline edges, and does not
    // fill its slot.
    if (window && tIn && tOut) {
      double len = static_cast<double>(*tOut - *tIn);
      SourceWindowState state{
          asDouble(c.source_in),          asDouble(c.source_out), len, speedOf(c), false,
          mediaLength(lengths, e.clip_id)};
      // The request names source_in and the length but no source_out; the end comes back from the
      // resolver. An entry's source_out therefore matters here only for the order check above.
      SourceWindowResult r =
          resolveSourceWindow({static_cast<double>(*sIn), std::nullopt, len}, state);
      c.timeline_in = *tIn;
      // The end is set from the resolved length, not from the requested tOut, so timeline and
      // source stay matched if the resolver changed the length.
      c.timeline_out = *tIn + r.length;
      c.source_in = r.sourceIn;
      c.source_out = r.sourceOut;
      dragLinkPartners(partners, before, {*c.timeline_in, *c.timeline_out},
                       FrameSpan{r.sourceIn, r.sourceOut});
      addNotes(result.notes, r.notes);
    } else {
      // Without a window only the edges named in the entry are written, so an edge that was absent
      // stays absent.
      if (e.source_in) c.source_in = sIn;
      if (e.source_out) c.source_out = sOut;
      if (e.timeline_in) c.timeline_in = tIn;
      if (e.timeline_out) c.timeline_out = tOut;
      dragLinkPartners(partners, before, {c.timeline_in.value_or(0), c.timeline_out.value_or(0)});
    }
    ++result.trimmed;
  }
  return result;
}

// Both comparisons are strict: for a clip at 10..50 the playhead may be at 11 to 49. At least one
// frame therefore remains whichever edge is moved.
TrimResult trimToPlayhead(Timeline& timeline, const std::string& clipId, Edge edge, Frame frame,
                          const MediaLengths& lengths) {
  const Clip& c = *requireClip(timeline, clipId).clip;
  Frame tin = c.timeline_in.value_or(0), tout = c.timeline_out.value_or(0);
  if (!(tin < frame && frame < tout))
    throw OpError("the playhead (" + std::to_string(frame) + "f) is not inside the clip (" +
                  std::to_string(tin) + ".." + std::to_string(tout) + "f) — nothing to trim to");
  return moveEdge(timeline, clipId, edge, frame, lengths);
}

RippleTrimResult rippleTrim(Timeline& timeline, const std::string& clipId, Edge edge, Frame frame,
                            const MediaLengths& lengths) {
  TrackClip found = requireClip(timeline, clipId);
  // The track's index, the sync-locked tracks and both edges are taken before any edit, because
  // the ripple calls work by index and the later steps need the old positions.
  std::size_t ti = trackIndex(timeline, found.track);
  std::vector<std::size_t> sync = syncLockedTracks(timeline, ti);
  Frame tin = found.clip->timeline_in.value_or(0), tout = found.clip->timeline_out.value_or(0);
  RippleTrimResult result{0, timeline.tracks[ti].idText()};
  if (edge == Edge::Tail) {
    // With a tail at 50, frame 60 gives 10: room is opened at 50 and the tail grows into it. Frame
    // 40 gives -10: the tail shrinks first, then 40..50 is deleted.
    Frame delta = frame - tout;
    if (delta == 0) throw OpError("the edge is already there");
    if (frame <= tin) throw OpError("a ripple trim cannot consume the whole clip");
    // | A |B|  tail later: open room first, then grow;  tail earlier: shrink, then close the hole.
    if (delta > 0) rippleOpenGap(timeline, ti, tout, delta, sync);
    moveEdge(timeline, clipId, Edge::Tail, frame, lengths);
    if (delta < 0) rippleDeleteRange(timeline, ti, frame, tout, sync);
    result.rippled = delta;
  } else {
    // The sign is the reverse of the tail case. With a head at 10, frame 4 gives -6, so 6 frames
    // are opened; frame 15 gives 5, so the head is trimmed to 15 and 10..15 is closed.
    Frame delta = frame - tin;
    if (delta == 0) throw OpError("the edge is already there");
    if (frame >= tout) throw OpError("a ripple trim cannot consume the whole clip");
    if (delta < 0) {
      // The clip and everything after it move later by d, then the head comes back to the old
      // start: the clip keeps its start and gains d frames of earlier content.
      rippleOpenGap(timeline, ti, tin, -delta, sync);
      moveEdge(timeline, clipId, Edge::Head, tin, lengths);
    } else {
      moveEdge(timeline, clipId, Edge::Head, frame, lengths);
      rippleDeleteRange(timeline, ti, tin, frame, sync);
    }
    // Reported as the shift of what follows: positive means later, negative earlier. A head moved
    // 6 frames earlier reports 6, since the clip keeps its start and becomes longer.
    result.rippled = -delta;
  }
  return result;
}

// The clip named is the one on the left of the cut. Its partner is the first clip on the same
// track that starts exactly at its end, so a gap of even one frame refuses the roll.
RollResult rollEdit(Timeline& timeline, const std::string& clipId, Frame frame,
                    const MediaLengths& lengths) {
  TrackClip found = requireClip(timeline, clipId);
  const Clip& a = *found.clip;
  Frame cut = a.timeline_out.value_or(0);
  const Clip* b = nullptr;
  for (const Clip& c : found.track->clips)
    if (c.timeline_in && *c.timeline_in == cut) {
      b = &c;
      break;
    }
  if (!b) throw OpError("a roll needs a clip on BOTH sides of the cut");
  // The new cut must lie strictly between the first clip's start and the second clip's end, which
  // leaves each at least one frame.
  if (frame <= a.timeline_in.value_or(0) || frame >= b->timeline_out.value_or(0))
    throw OpError("the roll would consume one of the two clips");
  // The ids are copied as text before editing, so the two moves look their clips up afresh instead
  // of relying on pointers.
  std::string bId = b->idText();
  std::string track = found.track->idText();
  // Growing the incoming side first never leaves a momentary gap.
  moveEdge(timeline, bId, Edge::Head, frame, lengths);
  moveEdge(timeline, clipId, Edge::Tail, frame, lengths);
  return {frame, track};
}

// The slip arrives in timeline frames and is scaled by speed to source frames: 10 at 2x moves the
// window by 20. Neither timeline edge is put in the entry, so place and length stay as they are.
SlipResult slipClip(Timeline& timeline, const std::string& clipId, double delta,
                    const MediaLengths& lengths) {
  const Clip& c = *requireClip(timeline, clipId).clip;
  if (!c.source_in)
    throw OpError("this clip has no source window to slip (a still plays no content)");
  Frame shift = static_cast<Frame>(roundHalfUp(delta * c.speed.value_or(1)));
  if (shift == 0) throw OpError("nothing to slip");
  Frame newIn = std::max<Frame>(0, *c.source_in + shift);
  // The window keeps its length, so it stops where its last frame meets the footage's end; both
  // ends are given, as a slip past the window's own length would otherwise cross its old end.
  std::optional<JsonValue> newOut;
  if (c.source_out) {
    const Frame window = *c.source_out - *c.source_in;
    // The latest start is the footage length less the window: 100 frames of footage and a window
    // of 40 allow a start up to 60. With an unknown length only the lower limit of 0 applies.
    if (auto total = mediaLength(lengths, c.idText()))
      newIn = std::min(newIn, std::max<Frame>(0, static_cast<Frame>(*total) - window));
    newOut = JsonValue(static_cast<long long>(newIn + window));
  }
  if (newIn == *c.source_in)
    throw OpError("nothing to slip: the window is already at the edge of its footage");
  trimClips(timeline, {{clipId, JsonValue(static_cast<long long>(newIn)), newOut, {}, {}}},
            lengths);
  return {shift};
}

SlideResult slideClip(Timeline& timeline, const std::string& clipId, Frame delta,
                      const MediaLengths& lengths) {
  // Neighbours are clips on the same track that touch this one exactly. One is enough; a side
  // without a neighbour takes no part in the limits below.
  TrackClip found = requireClip(timeline, clipId);
  if (delta == 0) throw OpError("nothing to slide");
  Frame tin = found.clip->timeline_in.value_or(0), tout = found.clip->timeline_out.value_or(0);
  const Clip* left = nullptr;
  const Clip* right = nullptr;
  for (const Clip& c : found.track->clips) {
    if (!left && c.timeline_out && *c.timeline_out == tin && &c != found.clip) left = &c;
    if (!right && c.timeline_in && *c.timeline_in == tout && &c != found.clip) right = &c;
  }
  if (!left && !right) throw OpError("a slide needs a neighbour to absorb the move");
  // Reaching the neighbour's far edge is already refused, so a neighbour keeps at least one frame.
  if (left && tin + delta <= left->timeline_in.value_or(0))
    throw OpError("the slide would consume the left neighbour");
  if (right && tout + delta >= right->timeline_out.value_or(0))
    throw OpError("the slide would consume the right neighbour");
  // The neighbours give frames from their footage: the left one cannot play past its end, the
  // right one cannot start before its first frame. The slide stops there.
  if (left && delta > 0 && left->source_in && !left->fillsSlot()) {
    if (auto total = mediaLength(lengths, left->idText())) {
      const Frame longest = longestFitting(*total - *left->source_in, speedOf(*left));
      // With the left clip starting at 0, room for 80 frames and this clip at 70, a slide of 15 is
      // cut to 10. The inner limit of 0 stops a neighbour with no spare footage from reversing the
      // direction.
      delta = std::min(delta, std::max<Frame>(0, left->timeline_in.value_or(0) + longest - tin));
    }
  }
  if (right && delta < 0 && right->source_out && !right->fillsSlot()) {
    // Growing the right clip's head uses footage before its source_out, so source_out itself is
    // the whole amount available. With its end at 200, room for 90 and tout 120, a slide of -15
    // becomes -10.
    const Frame longest = longestFitting(static_cast<double>(*right->source_out), speedOf(*right));
    delta = std::max(delta, std::min<Frame>(0, right->timeline_out.value_or(0) - longest - tout));
  }
  if (delta == 0) throw OpError("the slide would run past a neighbour's footage");
  std::optional<std::string> leftId, rightId;
  if (left) leftId = left->idText();
  if (right) rightId = right->idText();
  if (leftId) moveEdge(timeline, *leftId, Edge::Tail, tin + delta, lengths);
  if (rightId) moveEdge(timeline, *rightId, Edge::Head, tout + delta, lengths);
  // The clip is found again by id after the neighbours have been edited. Only its timeline edges
  // change, so it plays the same content in its new place.
  Clip& c = *findClip(timeline, clipId).clip;
  c.timeline_in = tin + delta;
  c.timeline_out = tout + delta;
  return {delta};
}

// Each clip goes through the same steps: settle a length, write the plain keys, limit the zoom,
// resolve the window or length, then pass the result to linked clips. Later steps read what
// earlier ones wrote, so the order matters.
PropertiesResult setClipProperties(Timeline& timeline, const std::vector<std::string>& clipIds,
                                   const ClipPropertyPlan& plan, const MediaLengths& lengths,
                                   const MediaSizes& sizes) {
  double fps = canvasFps(timeline);
  PropertiesResult result;
  for (const std::string& id : clipIds) {
    Clip& c = *requireClip(timeline, id).clip;
    std::vector<TrackClip> partners = linkPartners(timeline, c);
    FrameSpan before{c.timeline_in.value_or(0), c.timeline_out.value_or(0)};

    std::optional<double> duration;
    // The first positive length wins: durationRaw, then the window's duration, then one worked out
    // from timeline_out in the loop below. Zero and negative lengths are ignored.
    if (plan.durationRaw && *plan.durationRaw > 0) duration = plan.durationRaw;
    if (plan.window.duration && *plan.window.duration > 0 && !duration)
      duration = plan.window.duration;
    bool explicitLen = plan.explicitLen;
    bool setsScale = false;
    bool fadeOrVolume = false;
    for (const auto& [key, value] : plan.props) {
      if (key == "id") throw OpError("a clip's id can't be changed");
      if (key == "media_ref")
        if (const std::string* ref = value.string(); ref && isUnsafeMediaRef(*ref))
          throw OpError("media_ref '" + *ref +
                        "' must be a library id, a file name or a path inside the project — "
                        "absolute paths and '..' segments are refused");
      if (key == "timeline_out" && !value.isNull()) {
        // An end is a length change like any other: it goes through the window rule below.
        Frame tin = c.timeline_in.value_or(0);
        // With timeline_in at 10, an end at 40 gives a length of 30. The start is read from the
        // clip as it stands, so a timeline_in earlier in the list has already taken effect.
        Frame out = toFrames(value, fps);
        if (out <= tin)
          throw OpError("timeline_out must be after timeline_in " + rangeText(tin, out));
        if (!duration) duration = static_cast<double>(out - tin);
        explicitLen = true;
        continue;
      }
      if (key == "transform")
        for (const char* s : {"scale", "scale_x", "scale_y"})
          if (value.has(s)) setsScale = true;
      if (key == "fade" || key == "volume") fadeOrVolume = true;
      setClipKey(c, key, value);
    }
    // Runs after the loop, when every listed key has been written, so the limit is judged on the
    // final transform.
    if (setsScale) clampMagnification(timeline, c, id, sizes, result.notes);

    // The resolver is used when an edge is named, or when a length is set on a clip that has a
    // source_in. A length on other clips just moves the end.
    bool useWindow = !c.fillsSlot() && (plan.namesEdge || (duration && c.source_in.has_value()));
    Frame tin = c.timeline_in.value_or(0);
    if (useWindow) {
      SourceWindowRequest request = plan.window;
      request.duration = duration;
      SourceWindowState state{asDouble(c.source_in),
                              asDouble(c.source_out),
                              static_cast<double>(c.length()),
                              speedOf(c),
                              plan.speedChanged,
                              mediaLength(lengths, id)};
      SourceWindowResult r = resolveSourceWindow(request, state);
      c.source_in = r.sourceIn;
      c.source_out = r.sourceOut;
      c.timeline_out = tin + r.length;
      addNotes(result.notes, r.notes);
    } else if (duration) {
      c.timeline_out = tin + static_cast<Frame>(roundHalfUp(*duration));
    } else if (plan.speedChanged && !explicitLen && c.source_in && c.source_out && c.speed &&
               *c.speed > 0) {
      // Same content at the new speed: 2x gives half the frames.
      c.timeline_out = tin + static_cast<Frame>(roundHalfUp(
                                 static_cast<double>(*c.source_out - *c.source_in) / *c.speed));
    }

    // Partners get the new speed before they are dragged. The source window is passed on only when
    // the resolver produced one; otherwise they receive the timeline spans alone.
    if (plan.speedChanged || duration || explicitLen || plan.namesEdge) {
      for (const TrackClip& p : partners)
        if (plan.speedChanged) p.clip->speed = c.speed;
      std::optional<FrameSpan> window;
      if (useWindow && c.source_in) window = FrameSpan{*c.source_in, c.source_out.value_or(0)};
      dragLinkPartners(partners, before, {tin, c.timeline_out.value_or(0)}, window);
    }

    if (fadeOrVolume) {
      // A picture's sound lives on its linked audio clip, so fade and volume reach it too.
      for (const auto& [key, value] : plan.props)
        if (key == "fade" || key == "volume")
          for (const TrackClip& p : partners)
            if (clipKind(*p.clip) == "audio") setClipKey(*p.clip, key, value);
    }
    ++result.updated;
  }
  return result;
}

// Does nothing without a canvas of at least one whole pixel each way or a known media size for the
// clip. A note is added only when the zoom was actually limited.
void clampMagnification(const Timeline& timeline, Clip& clip, const std::string& clipId,
                        const MediaSizes& sizes, std::vector<std::string>& notes) {
  if (!timeline.canvas) return;
  double cw = std::trunc(timeline.canvas->width.value_or(0));
  double ch = std::trunc(timeline.canvas->height.value_or(0));
  auto size = sizes.find(clipId);
  if (!(cw > 0 && ch > 0) || size == sizes.end()) return;
  auto r = clampClipMagnification(clip, {cw, ch}, size->second, fitOf(clip));
  if (!r || !r->clamped) return;
  // Worked out from the requested zoom, not the applied one, so the note tells how little of the
  // source the request would have shown.
  Dims visible = visibleSourcePx({cw, ch}, r->requested);
  notes.push_back("clip " + clipId + ": zoom reduced — " + oneDecimal(r->requested) +
                  "x magnification of a " + formatNumber(size->second.w) + "x" +
                  formatNumber(size->second.h) + " source shows only " + formatNumber(visible.w) +
                  "x" + formatNumber(visible.h) +
                  " source pixels across the canvas (max 6x, applied " + oneDecimal(r->applied) +
                  "x). To fill a vertical frame from a wider source, put the zoomed+blurred copy "
                  "BEHIND and leave the real shot near scale 1.");
}

}  // namespace rk::timeline
