// The rules every edit operation shares (track lock, sync lock, track resolution) and the
// structural helpers the operations are built from: cutting a clip, opening a gap, deleting a
// range with ripple, clearing a region for overwrite, inserting a copy and placing media.
//
// Sketches: tracks left to right in frames; `|A |` a clip; `>` the frame acted on.
#pragma once
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timeline/helpers.h"
#include "timeline/json_value.h"
#include "timeline/model.h"
#include "timeline/source_window.h"

namespace rk::timeline {

// ---- rules ----

// Refuses "track '<id>' is locked — unlock it to edit its clips" when the track is locked.
void assertEditable(const Track& track);
// The clip by id and its track, refusing a missing clip or a locked track.
TrackClip requireClip(Timeline& timeline, std::string_view clipId);
// The track by id, refusing a missing or locked track.
Track& requireEditableTrack(Timeline& timeline, std::string_view trackId);
// Indices of every track other than the anchor whose sync_locked is not false and whose id is not
// ignored: a ripple on the anchor shifts these along.
std::vector<std::size_t> syncLockedTracks(const Timeline& timeline, std::size_t anchor,
                                          const std::set<std::string>& ignored = {});

// The track a clip of `clipKind` goes on: the given id, else the kind's default track, else "v1".
// A track of another kind is refused; a missing one is created when `create` is set, else refused.
std::size_t resolveTrack(Timeline& timeline, const std::optional<std::string>& trackId,
                         std::string_view clipKind, bool create);
// The text track for captions over `spans`: a given id (created when missing), else the first
// text track free over every span, else "captions" (or "captions2", "captions3", ...), created.
std::size_t resolveCaptionTrack(Timeline& timeline, const std::optional<std::string>& trackId,
                                const std::vector<FrameSpan>& spans);
// The span of a placement entry: timeline_in, and timeline_out or timeline_in + duration.
FrameSpan spanFrames(const JsonValue& entry, double fps);

// ---- media specs ----

// Media already resolved for placement.
struct MediaSpec {
  std::string source;
  MediaKind kind;
  Frame tin = 0, tout = 0;
  std::optional<Frame> sIn, sOut;
  bool hasAudio = false;
  bool loop = false, stretch = false;
  std::optional<std::string> trackId;
  std::optional<std::string> note;
  // Playback rate other than 1; the window above already plays it (sIn..sOut consumed at it).
  std::optional<double> speed;
};

struct InsertSpec {
  std::string source;
  MediaKind kind;
  Frame dur = 0;
  std::optional<Frame> sIn, sOut;
  bool hasAudio = false;
  bool loop = false, stretch = false;
  std::optional<std::string> note;
  std::optional<double> speed;
};

// A clip an operation created.
struct CreatedClip {
  std::string clip_id;
  std::string kind;
  std::string track_id;
  std::optional<std::string> linked_to;
};

// ---- structural helpers ----

// Cuts clip `index` of the track at `frame` (strictly inside it):
//   |    A     |   ->   | A  |A' |      A' is a new "clip" id, inserted right after A
// The window is divided at the cut's source position; keyframes are divided at the cut. The right
// part takes `newGroup` when given and the clip is linked. The right part starts without the
// incoming transition and the fade-in, the left part ends without the fade-out: those belonged to
// the clip's outer edges. Answers the right part's index.
std::size_t splitClipAt(Track& track, std::size_t index, Frame frame,
                        const std::optional<std::string>& newGroup);

// Opens `span` frames at `frame` on the track and its sync tracks:
//   | A  >  B |  C |   ->   | A |      | B |  C |
// Clips straddling the frame are cut (linked ones with their straddling partners, the right
// parts in a new group); everything starting at or after it moves later with its partners.
void rippleOpenGap(Timeline& timeline, std::size_t track, Frame frame, Frame span,
                   const std::vector<std::size_t>& syncTracks);

// Deletes [start, end) on the track and closes it, shifting the sync tracks along:
//   | A  [ B ]  C |   ->   | A  C |
// Refuses when a sync track cannot absorb the shift without an overlap.
void rippleDeleteRange(Timeline& timeline, std::size_t track, Frame start, Frame end,
                       const std::vector<std::size_t>& syncTracks);

// Empties [start, end) on one track for an overwrite; nothing moves:
//   | A [  B ] C |   ->   | A [    ] C |
// Groups touched are broken: overwriting one half of a pair unlinks the pair.
void clearRegion(Timeline& timeline, std::size_t track, Frame start, Frame end);

// Opens a gap of the clip's length at `frame` and puts a standalone copy there:
//   | A > B |   ->   | A |A*| B |
// Answers the copy's id.
std::string insertClipClone(Timeline& timeline, std::size_t track, const Clip& clip, Frame frame,
                            const std::vector<std::size_t>& syncTracks);

// Places one media clip (overwriting its region when asked); a video with sound gets its linked
// audio on the first free, unlocked audio lane other than "music", or on a new "a<n>" track.
std::vector<CreatedClip> appendMediaClip(Timeline& timeline, const MediaSpec& spec, bool overwrite);

}  // namespace rk::timeline
