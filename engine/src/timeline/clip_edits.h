// Cutting, copying, removing and linking clips, ripple-deleting frame ranges, and patching track
// flags. Built from the structural helpers; every refusal is one OpError sentence.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/model.h"

namespace rk::timeline {

struct EnableResult {
  std::size_t updated = 0;
  bool enabled = true;
};

struct SplitEntry {
  std::string clip_id;
  JsonValue at;  // a caller's time, through toFrames
};

struct NewClipsResult {
  std::vector<std::string> new_clip_ids;
};

struct RemoveResult {
  std::size_t removed = 0;
};

struct LinkResult {
  std::size_t linked = 0;
  std::string link_group;
};

struct UnlinkResult {
  std::size_t unlinked = 0;
};

struct RippleRange {
  JsonValue start, end;
};

struct RippleDeleteArgs {
  std::optional<std::string> track_id, clip_id;
  std::vector<RippleRange> ranges;
  std::optional<JsonValue> start, end;
  std::vector<std::string> ignore_sync_locked_tracks;
};

struct RippleDeleteResult {
  std::string track;
  Frame removed_span = 0;
  std::size_t ranges = 0;
  std::vector<std::string> notes;
};

// Flags to set on a track; a flag that is absent or null is left alone.
struct TrackPatch {
  std::string track_id;
  std::optional<JsonValue> mute, hidden, sync_locked, locked, solo, z;
};

struct TrackResult {
  std::string track_id;
};

struct TracksResult {
  std::vector<std::string> track_ids;
};

// Enables (removes `disabled`) or disables each clip and its link partners.
EnableResult setClipEnabled(Timeline& timeline, const std::vector<std::string>& clipIds,
                            bool enabled);

// Cuts each clip at a frame inside it; straddling partners are cut too, the right parts linked
// in a new group:
//   v1 |  V   >   |   ->   | V |V' |
//   a1 |  A       |        | A |A' |
NewClipsResult splitClips(Timeline& timeline, const std::vector<SplitEntry>& entries);

// Inserts a standalone copy of each clip right after it, rippling the track:
//   | A | B |   ->   | A | A*| B |
NewClipsResult duplicateClips(Timeline& timeline, const std::vector<std::string>& clipIds);

// Inserts copies of the given clip records back to back from `at` (frame 0 when absent):
//   | A > B |   ->   | A |X|Y| B |
NewClipsResult pasteClips(Timeline& timeline, const std::vector<Clip>& clips,
                          const std::string& trackId, const std::optional<JsonValue>& at);

// Removes each existing clip with its link partners; no gap is closed:
//   | A | B | C |   ->   | A |   | C |
RemoveResult removeClips(Timeline& timeline, const std::vector<std::string>& clipIds);

// Links the clips and everything already linked to them into one new group.
LinkResult linkClips(Timeline& timeline, const std::vector<std::string>& clipIds);
// Dissolves the groups of the given clips whole.
UnlinkResult unlinkClips(Timeline& timeline, const std::vector<std::string>& clipIds);

// Deletes frame ranges on a track (or inside one clip) and closes them, sync-locked tracks along:
//   | A [ B ] C |   ->   | A C |
RippleDeleteResult rippleDelete(Timeline& timeline, const RippleDeleteArgs& args);

// Sets track flags; never refused by the lock, so a track can always be unlocked.
TrackResult setTrack(Timeline& timeline, const TrackPatch& patch);
TracksResult setTracks(Timeline& timeline, const std::vector<TrackPatch>& patches);

}  // namespace rk::timeline
