// Placing, inserting and moving clips. Every operation changes the timeline it is given and
// refuses with OpError; the edit engine works on a copy, so a refusal part-way leaves nothing.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "timeline/json_value.h"
#include "timeline/model.h"
#include "timeline/structure.h"

namespace rk::timeline {

struct PlaceResult {
  std::vector<CreatedClip> created;
  std::size_t count = 0;
  std::vector<std::string> notes;
};

struct InsertResult {
  std::vector<CreatedClip> created;
  std::size_t count = 0;
  Frame at = 0;
  Frame pushed_by = 0;
  std::string track_id;
  std::vector<std::string> notes;
};

struct TextClipCreated {
  std::string clip_id;
  std::string track_id;
};

struct TextClipsResult {
  std::vector<TextClipCreated> created;
  std::size_t count = 0;
};

struct ClipMove {
  std::string clip_id;
  std::optional<JsonValue> to_timeline_in;  // a caller's time, through toFrames
  std::optional<std::string> to_track;
};

struct MoveOptions {
  bool ignoreLinks = false;
  // A group drag: refuse instead of overwriting clips that are not moving.
  bool refuseOverwrite = false;
};

struct MoveResult {
  std::size_t moved = 0;
};

struct DuplicateResult {
  std::vector<std::string> new_clip_ids;
};

// Places each spec, overwriting what lies under it:
//   v1 | A  |  B  |   + C at 3..7   ->   | A|  C  |B |
PlaceResult placeClips(Timeline& timeline, const std::vector<MediaSpec>& specs);

// Opens a gap of the specs' total length at `frame` and places them back to back in it:
//   v1 | A  >  B |   ->   | A |C|D| B |      sync-locked tracks shift along
InsertResult insertClips(Timeline& timeline, const std::vector<InsertSpec>& specs,
                         const std::optional<std::string>& trackId, Frame frame);

// Adds text clips: each entry {timeline_in, timeline_out | duration, content, track_id?, style?,
// transform?, animation?, raw_ass?, rotate?}.
TextClipsResult addTextClips(Timeline& timeline, const std::vector<JsonValue>& entries);

// Moves clips (with their link partners) to a new start and/or track, overwriting what they land
// on unless refuseOverwrite:
//   v1 | A |  B  |        ->   v1 | A |
//   v2     | C |               v2     | C |B |
MoveResult moveClips(Timeline& timeline, const std::vector<ClipMove>& moves,
                     MoveOptions options = {});

// Copies clips (and their partners) and moves the copies; the originals stay:
//   v1 | A |        ->   | A |   | A*|
DuplicateResult duplicateClipsToPositions(Timeline& timeline, const std::vector<ClipMove>& moves,
                                          bool ignoreLinks = false);

// Moves a selection by `delta` frames as one, stopping at frame 0.
MoveResult nudgeClips(Timeline& timeline, const std::vector<std::string>& clipIds, Frame delta,
                      bool refuseOverwrite = false);

}  // namespace rk::timeline
